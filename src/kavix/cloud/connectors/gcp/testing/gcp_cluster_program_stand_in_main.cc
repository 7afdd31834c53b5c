// A stand-in for the GCP cluster creator and the GCP register-target
// program (one source, the word list chosen at build time). It takes
// exactly the flag words the request passes, in their order; anything else
// exits 64. Each run appends its argv (the password masked; words NUL-ended,
// the run ended by one more NUL) to the file named by
// VELANTRA_GCP_PROGRAM_ARGV_FILE, writes to both streams, and ends as
// scripted by the environment:
//   VELANTRA_GCP_PROGRAM_EXITS          exit statuses of runs 0, 1, ... as
//                                       "1,1,0" (the last one repeats; 0)
//   VELANTRA_GCP_PROGRAM_SLEEP_MSECS    pause before ending
//   VELANTRA_GCP_PROGRAM_SIGNAL         end by this signal instead
//   VELANTRA_GCP_PROGRAM_EXPECT_PASSWORD the password it must be given
//                                       (exit 65 otherwise)
// The run number is the number of runs already in the argv file.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef GCP_REGISTER_TARGET_STAND_IN
constexpr const char* kFlags[] = {
    "-vault_type=",         "-node_ips=",           "-external_target_name=",
    "-usage_type=",         "-compression_enabled=", "-encryption_enabled=",
    "-bucket_name=",        "-goog_project_id=",    "-goog_client_email=",
    "-goog_client_private_key_file_loc=", "-tier_type=", "-ivra_cli_file_path=",
    "-cluster_username=",   "-cluster_password=",   "-skip_password_prompt=",
    "-skip_force_password_change=", "-issue_ivra_cli_timeout_minutes=",
    "-created_associated_viewpool="};
constexpr const char* kOptional[] = {"-forever_incremental_enabled=", "-dedup_enabled=",
                                     "-view_pool_name="};
#else
constexpr const char* kFlags[] = {
    "-cluster_name=",      "-node_ips=",          "-subnet_gateway=",
    "-subnet_mask=",       "-dns_server=",        "-ntp_servers=",
    "-domain_name=",       "-host_name=",         "-metadata_fault_tolerance=",
    "-cluster_size=",      "-ivra_cli_file_path=", "-enable_encryption=",
    "-cluster_username=",  "-cluster_password=",  "-skip_password_prompt=",
    "-skip_force_password_change=", "-issue_ivra_cli_timeout_minutes=",
    "-wait_cluster_creation_timeout_minutes=", "-wait_node_reachable_timeout_seconds="};
constexpr const char* kOptional[] = {"-apps_subnet=", "-apps_subnet_mask="};
#endif
constexpr char kPasswordFlag[] = "-cluster_password=";

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

int RunsSoFar(const char* file) {
  std::ifstream in(file, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int runs = 0;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == '\0' && data[i + 1] == '\0') ++runs;
  }
  return runs;
}

int ScriptedExit(int run) {
  const char* v = std::getenv("VELANTRA_GCP_PROGRAM_EXITS");
  if (!v || !*v) return 0;
  std::stringstream ss(v);
  std::string item;
  int status = 0;
  for (int i = 0; std::getline(ss, item, ','); ++i) {
    status = std::atoi(item.c_str());
    if (i == run) break;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const int flags = static_cast<int>(std::size(kFlags));
  const int optional = static_cast<int>(std::size(kOptional));
  if (argc != flags + 1 && argc != flags + optional + 1) {
    std::fprintf(stderr, "usage: %s %s... (%d or %d flag words, got %d)\n", argv[0], kFlags[0],
                 flags, flags + optional, argc - 1);
    return 64;
  }
  std::string password;
  for (int i = 1; i < argc; ++i) {
    const char* want = i <= flags ? kFlags[i - 1] : kOptional[i - flags - 1];
    if (std::strncmp(argv[i], want, std::strlen(want)) != 0) {
      std::fprintf(stderr, "argument %d: expected %s...\n", i, want);
      return 64;
    }
    if (std::strcmp(want, kPasswordFlag) == 0) password = argv[i] + std::strlen(kPasswordFlag);
  }
  int run = 0;
  if (const char* file = std::getenv("VELANTRA_GCP_PROGRAM_ARGV_FILE"); file && *file) {
    run = RunsSoFar(file);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    for (int i = 0; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg.starts_with(kPasswordFlag)) arg = std::string(kPasswordFlag) + "****";
      out << arg << '\0';
    }
    out << '\0';
  }
  if (const char* expected = std::getenv("VELANTRA_GCP_PROGRAM_EXPECT_PASSWORD");
      expected && password != expected) {
    std::fprintf(stderr, "wrong administrator password\n");
    return 65;
  }
  std::fprintf(stdout, "run %d started\n", run);
  std::fflush(stdout);
  std::fprintf(stderr, "run %d warning\n", run);
  std::this_thread::sleep_for(
      std::chrono::milliseconds(EnvNumber("VELANTRA_GCP_PROGRAM_SLEEP_MSECS", 0)));
  if (const long sig = EnvNumber("VELANTRA_GCP_PROGRAM_SIGNAL", 0); sig > 0) {
    ::signal(static_cast<int>(sig), SIG_DFL);
    ::raise(static_cast<int>(sig));
  }
  return ScriptedExit(run);
}
