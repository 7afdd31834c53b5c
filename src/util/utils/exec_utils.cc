#include "util/utils/exec_utils.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/misc/subprocess.h"
#include "util/utils/duration.h"

DEFINE_string(post_execute_cmd_delay_duration, "0", "Delay duration after executing a command.");

namespace {
bool ValidateDelay(const char*, const std::string& v) {
  return velantra::utils::ParseDuration(v).has_value();
}
const bool kDelayValidator =
    gflags::RegisterFlagValidator(&FLAGS_post_execute_cmd_delay_duration, &ValidateDelay);
}  // namespace

namespace velantra::utils {
namespace {

constexpr char kMask[] = "****";
constexpr char kPasswordPrefix[] = "--password=";

std::mutex g_mu;
std::shared_ptr<ExecuteUtilServicer> g_servicer;

std::string GoStyleErrno(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

std::string TrimWhitespace(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string MaskedCommandLine(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& secrets) {
  std::string line = program;
  for (const auto& a : args) {
    line += ' ';
    if (a.starts_with(kPasswordPrefix)) {
      line += std::string(kPasswordPrefix) + kMask;
    } else if (!a.empty() && std::find(secrets.begin(), secrets.end(), a) != secrets.end()) {
      line += kMask;
    } else {
      line += a;
    }
  }
  return line;
}

Duration PostExecuteDelay() {
  auto d = ParseDuration(FLAGS_post_execute_cmd_delay_duration);
  return d ? *d : Duration(0);
}

ExecResult ExecuteUtils::Execute(const std::string& program, const std::vector<std::string>& args,
                                 const ExecOptions& options) {
  const std::string masked = MaskedCommandLine(program, args, options.secrets);
  VLOG(2) << masked;

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());

  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  Subprocess::Options opts;
  opts.stdin_fd(devnull >= 0 ? devnull : Subprocess::CLOSE_FD)
      .stdout_fd(Subprocess::PIPE)
      .fd(2, 1)  // one capture, in the order written
      .closeOtherFds()
      .newProcessGroup(true)
      .deathSignal(SIGKILL);
  if (program.find('/') == std::string::npos) opts.usePath();

  std::string output;
  std::string cause;
  {
    Subprocess proc(argv, opts);
    if (devnull >= 0) ::close(devnull);
    if (proc.spawnErrno() != 0) {
      cause = "fork/exec " + program + ": " + GoStyleErrno(proc.spawnErrno());
      proc.closeAll();
      proc.wait();
    } else {
      Clock& clock = ProcessClock();
      const bool limited = options.time_limit.count() > 0;
      const auto real_limit = limited ? clock.RealDuration(options.time_limit) : Duration(0);
      const auto deadline = std::chrono::steady_clock::now() + real_limit;
      bool timed_out = false;
      int fd = proc.stdoutFd();
      char buf[8192];
      while (true) {
        int wait_ms = -1;
        if (limited) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
              deadline - std::chrono::steady_clock::now());
          if (left.count() <= 0) {
            timed_out = true;
            break;
          }
          wait_ms = static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30));
        }
        struct pollfd p = {fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buf, static_cast<size_t>(n));
      }
      if (timed_out) ::kill(-proc.pid(), SIGKILL);
      proc.closeAll();
      ProcessReturnCode rc = proc.wait();
      if (timed_out) {
        std::ostringstream secs;
        secs << std::chrono::duration<double>(options.time_limit).count();
        cause = "killed after a run time limit of " + secs.str() + " secs";
      } else if (rc.killed()) {
        cause = "signal " + std::to_string(rc.killSignal());
      } else if (rc.exitStatus() != 0) {
        cause = "exit status " + std::to_string(rc.exitStatus());
      }
    }
  }

  ExecResult result;
  result.output = TrimWhitespace(output);
  if (!cause.empty()) {
    result.err = Err("Failed to execute [" + masked + "], Error: " + cause +
                     ", Output: " + result.output);
    LOG(WARNING) << result.err.text();
  }
  Duration delay = PostExecuteDelay();
  if (delay.count() > 0) ProcessClock().SleepFor(delay);
  return result;
}

ExecuteUtilServicer& ExUtils() {
  std::lock_guard<std::mutex> l(g_mu);
  if (!g_servicer) g_servicer = std::make_shared<ExecuteUtils>();
  return *g_servicer;
}

void SetExUtilsForTesting(std::shared_ptr<ExecuteUtilServicer> servicer) {
  std::lock_guard<std::mutex> l(g_mu);
  g_servicer = std::move(servicer);
}

ExecResult Execute(const std::string& program, const std::vector<std::string>& args,
                   const ExecOptions& options) {
  return ExUtils().Execute(program, args, options);
}

}  // namespace velantra::utils
