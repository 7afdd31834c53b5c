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

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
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
