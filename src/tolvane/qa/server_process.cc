/*
 * Starts child programs with fork and execv and follows them to a reaped wait status. A Process
 * keeps one long-lived child; its polling and stopping methods go through Reap, which alone clears
 * pid_, so an already collected pid is not signalled again. RunProgram handles short commands
 * without a Process: it polls waitpid itself and reads both output files at the end. CliCommand
 * builds an argument list that either can run, and FreePortOnAll picks ports by trial binds before
 * servers start.
 */
#include "tolvane/qa/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <glog/logging.h>

namespace velantra::tolvane::qa {

namespace {

// The result ends in a slash, so callers append a relative path. For /b/src/tolvane/qa/x_test it
// is /b/src/tolvane/qa/../../, which resolves to /b/src/. An empty TOLVANE_QA_SRC_DIR counts as
// unset.
std::string BuildDir() {
  // Programs outside build/src (benchmarks in build/bench) name the tree.
  if (const char* dir = std::getenv("TOLVANE_QA_SRC_DIR"); dir && *dir) {
    return std::string(dir) + "/";
  }
  // Test binaries live two folders below build/src (build/src/tolvane/qa);
  // the programs in theirs.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/../../";
}

// A file that cannot be opened reads as an empty string, so callers cannot tell a missing file
// from an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The caller owns the returned pid and must reap it. Failures in the child show up as its exit
// code: 126 when an output file cannot be opened, 127 when execv fails. The kernel ties the
// parent-death signal to the thread that forked, so call this from a thread that outlives the
// child.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out_path,
            const std::string& err_path) {
  // Everything the child needs is made before fork: a child of a threaded
  // process must not allocate (another thread may hold the allocator's lock).
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  // These pointers stay valid because `copy` is not changed afterwards.
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  CHECK_GE(pid, 0);
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int err =
        err_path == out_path ? out : open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // A test that dies leaves no server behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Binds and closes at once, so nothing reserves the port: another process can still take it before
// the server binds.
bool PortFreeOn(const std::string& address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  CHECK_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  CHECK_EQ(inet_pton(AF_INET, address.c_str(), &addr.sin_addr), 1) << address;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return free;
}

}  // namespace

std::string ServerProgramPath() { return BuildDir() + "tolvane/server/tolvane_server"; }
std::string CliProgramPath() { return BuildDir() + "tolvane/client/tolvane_cli"; }

Process::Process(std::vector<std::string> args, std::string log_path)
    : log_path_(std::move(log_path)) {
  pid_ = Spawn(args, log_path_, log_path_);
}

Process::~Process() { Kill(); }

// True when no child is left to wait for, also if it was reaped earlier. exit_status_ takes the
// raw wait status: exit code 3 is stored as 768, death by SIGKILL as 9.
bool Process::Reap(bool block) {
  if (pid_ <= 0) return true;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == pid_) {
    exit_status_ = status;
    pid_ = -1;
    return true;
  }
  return false;
}

bool Process::Running() { return !Reap(false); }

void Process::Signal(int signal) {
  // Running() reaps an ended child and sets pid_ to -1. Without that check, kill(-1, ...) would
  // signal every process this user may signal.
  if (Running()) kill(pid_, signal);
}

void Process::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  Reap(true);
}

int Process::Stop(int grace_ms) {
  if (pid_ > 0) {
    // A stopped child would not act on SIGTERM until it is continued.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    while (!Reap(false) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Returns at once if the loop has already reaped the child.
    Kill();
  }
  return exit_status_;
}

std::string Process::Log() const { return ReadFile(log_path_); }

int FreePortOnAll(const std::vector<std::string>& addresses, const std::vector<int>& not_these) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> pick(20000, 59999);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = pick(random);
    if (std::find(not_these.begin(), not_these.end(), port) != not_these.end()) continue;
    bool free = true;
    for (const auto& address : addresses) free = free && PortFreeOn(address, port);
    // Bound on the wildcard address by someone else shows as free on the
    // loopback ones only when SO_REUSEADDR games are played; check it too.
    if (free && PortFreeOn("0.0.0.0", port)) return port;
  }
  LOG(FATAL) << "No free port on the loopback addresses";
  return 0;
}

std::vector<std::string> CliCommand(const CliTarget& t) {
  const std::string port = std::to_string(t.port);
  return {CliProgramPath(),
          "--tolvane_endpt=" + t.address + ":" + port,
          "--tolvane_cluster_endpt_ip=" + t.address,
          "--tolvane_port=" + port,
          "--tolvane_grpc_port=" + std::to_string(t.grpc_port),
          "--tolvane_grpc_credentials_dir=" + t.tls_dir,
          "--tolvane_node_cert_file_name=" + t.cert + ".crt",
          "--tolvane_node_key_file_name=" + t.cert + ".key",
          "--tolvane_node_ip_cn_map_json_file_name=" + t.tls_dir + "/none",
          "--tolvane_enforce_secure_grpc_marker_file=" + t.tls_dir + "/none",
          "--grpc_server_default_cn=" + t.server_cn,
          "--tolvane_cli_timeout_secs=" + std::to_string(t.timeout_secs)};
}

ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& scratch_dir,
                      int timeout_secs) {
  const std::string out_path = scratch_dir + "/run.out";
  const std::string err_path = scratch_dir + "/run.err";
  // Spawn appends, so output left by an earlier run in this folder would be read as this run's.
  // For the same reason two runs must not use one scratch_dir at the same time.
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  const pid_t pid = Spawn(args, out_path, err_path);
  ProgramRun run;
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Death by a signal, as after the time-out above, gives -1. A program that execv could not start
  // gives 127.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

std::string Tail(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // The dots come on top of max_bytes: Tail("abcdef", 4) gives "...cdef", seven characters.
  return "..." + text.substr(text.size() - max_bytes);
}

}  // namespace velantra::tolvane::qa
