// A stand-in for the AWS cluster-creator program. It takes exactly the
// flag words the cluster-create request passes, in their order (16, or 18
// with the apps subnet); anything else exits 64. It records its argv (the
// password masked) to the file named by VELANTRA_AWS_CREATOR_ARGV_FILE,
// writes to both streams, and ends as scripted by the environment:
//   VELANTRA_AWS_CREATOR_EXIT            exit status (default 0)
//   VELANTRA_AWS_CREATOR_SLEEP_MSECS     pause before ending
//   VELANTRA_AWS_CREATOR_SIGNAL          end by this signal instead
//   VELANTRA_AWS_CREATOR_OUTPUT_BYTES    further bytes written to stdout
//   VELANTRA_AWS_CREATOR_EXPECT_PASSWORD the password it must be given
//                                        (exit 65 otherwise)
//   VELANTRA_AWS_CREATOR_FORM_CLUSTER=1  form the cluster first, as the real
//                                        program does, through the ivra_cli it
//                                        is given ("cluster cloud-create", run
//                                        with its argument words); its failure
//                                        status is the creator's

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr const char* kFlags[] = {
    "-cluster_name=",      "-node_ips=",          "-subnet_gateway=",
    "-subnet_mask=",       "-dns_server=",        "-ntp_servers=",
    "-domain_name=",       "-host_name=",         "-metadata_fault_tolerance=",
    "-cluster_size=",      "-ivra_cli_file_path=", "-enable_encryption=",
    "-cluster_username=",  "-cluster_password=",  "-skip_password_prompt=",
    "-skip_force_password_change="};
constexpr const char* kAppsFlags[] = {"apps-subnet=", "apps-subnet-mask="};
constexpr int kPasswordIndex = 14;

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void Emit(int fd, long bytes, const char* line) {
  WriteAll(fd, line, std::strlen(line));
  std::string block(64 * 1024, fd == 1 ? 'o' : 'e');
  for (long left = bytes; left > 0; left -= static_cast<long>(block.size())) {
    WriteAll(fd, block.data(), std::min<size_t>(block.size(), static_cast<size_t>(left)));
  }
}

// The value of the flag word `flag` ("-cluster_name=") among argv.
std::string Value(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return argv[i] + std::strlen(flag);
  }
  return "";
}

// Runs ivra_cli's cluster create with the creator's values; its status.
int FormCluster(int argc, char** argv, const std::string& password) {
  static constexpr std::pair<const char*, const char*> kWords[] = {
      {"-cluster_name=", "name="},
      {"-node_ips=", "node-ips="},
      {"-subnet_gateway=", "subnet-gateway="},
      {"-subnet_mask=", "subnet-mask="},
      {"-dns_server=", "dns-server-ips="},
      {"-ntp_servers=", "ntp-servers="},
      {"-domain_name=", "domain-names="},
      {"-host_name=", "hostname="},
      {"-metadata_fault_tolerance=", "metadata-fault-tolerance="},
      {"-enable_encryption=", "enable-software-encryption="},
      {"-cluster_size=", "cluster-size="},
      {"apps-subnet=", "apps-subnet="},
      {"apps-subnet-mask=", "apps-subnet-mask="}};
  const std::string ips = Value(argc, argv, "-node_ips=");
  std::vector<std::string> words = {Value(argc, argv, "-ivra_cli_file_path="), "--output=prettyjson",
                                    "--username=" + Value(argc, argv, "-cluster_username="),
                                    "--password=" + password,
                                    "--server=" + ips.substr(0, ips.find(',')),
                                    "cluster", "cloud-create"};
  for (const auto& [flag, word] : kWords) {
    const std::string v = Value(argc, argv, flag);
    if (!v.empty()) words.push_back(word + v);
  }
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(args[0], args.data());
    std::fprintf(stderr, "cannot run %s\n", args[0]);
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 70;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  const int flags = static_cast<int>(std::size(kFlags));
  if (argc != flags + 1 && argc != flags + 3) {
    std::fprintf(stderr, "usage: %s -cluster_name=... (16 or 18 flag words, got %d)\n", argv[0],
                 argc - 1);
    return 64;
  }
  for (int i = 1; i < argc; ++i) {
    const char* want = i <= flags ? kFlags[i - 1] : kAppsFlags[i - flags - 1];
    if (std::strncmp(argv[i], want, std::strlen(want)) != 0) {
      std::fprintf(stderr, "argument %d: expected %s...\n", i, want);
      return 64;
    }
  }
  const std::string password = argv[kPasswordIndex] + std::strlen(kFlags[kPasswordIndex - 1]);
  if (const char* file = std::getenv("VELANTRA_AWS_CREATOR_ARGV_FILE"); file && *file) {
    // One argument per record, NUL-ended: values may hold newlines.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < argc; ++i) {
      std::string arg = argv[i];
      if (i == kPasswordIndex && !password.empty()) arg = kFlags[kPasswordIndex - 1] + std::string("****");
      out << arg << '\0';
    }
  }
  if (const char* expected = std::getenv("VELANTRA_AWS_CREATOR_EXPECT_PASSWORD");
      expected && password != expected) {
    std::fprintf(stderr, "wrong administrator password\n");
    return 65;
  }
  if (EnvNumber("VELANTRA_AWS_CREATOR_FORM_CLUSTER", 0) == 1) {
    if (const int status = FormCluster(argc, argv, password); status != 0) return status;
  }
  const long bytes = EnvNumber("VELANTRA_AWS_CREATOR_OUTPUT_BYTES", 0);
  Emit(1, bytes, "creating the cluster\n");
  Emit(2, 0, "creator warning\n");
  std::this_thread::sleep_for(
      std::chrono::milliseconds(EnvNumber("VELANTRA_AWS_CREATOR_SLEEP_MSECS", 0)));
  if (const long sig = EnvNumber("VELANTRA_AWS_CREATOR_SIGNAL", 0); sig > 0) {
    ::signal(static_cast<int>(sig), SIG_DFL);
    ::raise(static_cast<int>(sig));
  }
  return static_cast<int>(EnvNumber("VELANTRA_AWS_CREATOR_EXIT", 0));
}
