/*
 * Brings a process up, runs its failure functors when it dies of a fatal error, and keeps a small
 * file with the reason of the last restart. Init passes its arguments through a global to a
 * once-only part that parses flags, starts logging, fills the ProgramInfo singleton and finally
 * runs the module initialisers; the accessors read that singleton. Fatal log messages and uncaught
 * exceptions both end in one failure routine, which runs the functors under a time limit and then
 * aborts. Flags have to be parsed and the logging name set before logging starts.
 */
#include "open_util/misc/program.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/malloc_wrapper.h"
#include "open_util/base/program_info.h"
#include "open_util/base/string_util.h"
#include "open_util/misc/atomic_file.h"
#include "open_util/net/http_default_handlers_hooks.h"
#include "open_util/net/net_interface_info.h"
#include "open_util/base/walltime.h"
#include "open_util/thread/module.h"
#include "open_util/thread/spin_lock.h"

DEFINE_bool(self_monitoring_enabled, false,
            "Whether self monitoring is enabled.");
DEFINE_bool(allow_program_multiple_instances, false,
            "Allow multiple instances of the program.");
DEFINE_bool(program_exception_terminate_handler_enable, true,
            "Flag to enable the terminate handler invoked for uncaught "
            "exceptions.");
DEFINE_bool(program_include_heap_in_coredump, true,
            "Whether to include heap memory in coredumps. When disabled, heap "
            "memory is marked with MADV_DONTDUMP.");
DEFINE_bool(velantra_release_cluster_check_enabled, true,
            "Make sure that debug binary is not running release cluster. If it "
            "is, crash.");
DEFINE_int32(program_failure_functors_timeout_secs, 30,
             "Upper bound on the time the failure functors may take after a "
             "fatal error; when it passes the process aborts anyway, so that a "
             "functor blocked on a lock held by the failing code cannot hang "
             "the process. 0 disables the bound.");

DECLARE_string(log_dir);
DECLARE_bool(logtostderr);

namespace velantra::misc {

namespace {

constexpr char kToolchainVersionDir[] =
    "/home/velantra/software/toolchain/x86_64-linux/7.0";

// What Init hands to the once-only part.
struct InitArgs {
  int* argc = nullptr;
  char*** argv = nullptr;
  const std::string* build_version = nullptr;
  const std::string* build_last_commit_time = nullptr;
  const std::string* software_version = nullptr;
};
// Holds pointers to Init's own parameters, so it is valid only while Init runs. InitOnce must use
// what it needs before it returns.
InitArgs g_init_args;
std::once_flag g_init_once;
// Set before the worker is split off, so the worker inherits true and a second permitted Init in
// it fails the check.
bool g_self_monitoring_started = false;

// ---------------------------------------------------------------------------
// Failure handling.

class FailureHandler {
 public:
  // The handler is allocated once and never deleted, so a fatal error during static destruction
  // can still reach its list.
  static FailureHandler* Get() {
    static FailureHandler* const handler = new FailureHandler();
    return handler;
  }

  // The duplicate scan and the append happen under one lock, so two threads installing the same
  // name with unique set cannot both get in. The earlier functor stays and the new one is dropped.
  void Install(std::function<void()> functor, const char* name, bool unique) {
    thread::ScopedSpinLocker l(&lock_);
    if (unique) {
      for (const auto& entry : functors_) {
        // Same string object, not merely equal text.
        if (entry.second == name) return;
      }
    }
    functors_.emplace_back(std::move(functor), name);
  }

  // Moves the list out while the lock is held, so the functors later run without it and may
  // install others without deadlocking. Functors added after this point are not part of the run.
  std::list<std::pair<std::function<void()>, const char*>> TakeAll() {
    thread::ScopedSpinLocker l(&lock_);
    return std::move(functors_);
  }

  int Size() {
    thread::ScopedSpinLocker l(&lock_);
    return static_cast<int>(functors_.size());
  }

 private:
  thread::SpinLock lock_;
  std::list<std::pair<std::function<void()>, const char*>> functors_;
};

std::once_flag g_failure_once;

// The GNU form: the logging library's failure-function type carries noreturn.
__attribute__((noreturn)) void DelayedAbort() {
  // Gives the routine already running on another thread five seconds to finish. If a functor
  // itself raised the fatal error, the functors after it are not run and the process aborts after
  // this wait.
  WallTime::SleepMsecs(5000);
  LOG(ERROR) << "Calling abort() before the original failure got a chance to "
                "execute all the installed failure functors";
  abort();
}

// Runs as a signal handler, possibly while the interrupted code holds the logging or heap lock, so
// it keeps to write and abort, which are allowed there.
void FailureWatchdogHandler(int) {
  static const char kMsg[] =
      "Failure functors did not finish in time. Calling abort()...\n";
  ssize_t ignored = write(STDERR_FILENO, kMsg, sizeof(kMsg) - 1);
  (void)ignored;
  abort();
}

// A functor that blocks (for example on a lock the failing code holds) must
// not keep the process from dying and dumping core.
void ArmFailureWatchdog() {
  const int secs = FLAGS_program_failure_functors_timeout_secs;
  // Zero and negative values both disable the limit, which also keeps a negative number from
  // becoming a huge unsigned alarm time.
  if (secs <= 0) return;
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = &FailureWatchdogHandler;
  sigemptyset(&sa.sa_mask);
  // The handler has to be in place before the alarm is set: by default SIGALRM ends the process
  // without a core dump.
  sigaction(SIGALRM, &sa, nullptr);
  // The signal may be blocked on this thread; make sure it can arrive.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // With the default of 30, SIGALRM arrives 30 seconds from now unless the process has aborted by
  // then.
  alarm(static_cast<unsigned>(secs));
}

[[noreturn]] void RunFailureRoutine() {
  // A fatal error raised by a functor, or by another thread meanwhile, must
  // not re-enter this routine.
  google::InstallFailureFunction(&DelayedAbort);
  // Armed before the functor list is taken, so the time limit also covers waiting for the list's
  // lock.
  ArmFailureWatchdog();
  auto functors = FailureHandler::Get()->TakeAll();
  LOG(INFO) << "Running " << functors.size() << " failure functors";
  for (auto& entry : functors) {
    LOG(INFO) << "Running failure functor " << entry.second;
    // Runs on the thread that failed, so a functor that needs a lock held by that thread blocks
    // until the alarm fires.
    entry.first();
  }
  LOG(INFO) << "************* Finished calling all failure functors. Calling "
               "abort()...";
  abort();
}

__attribute__((noreturn)) void ExecuteFailureFunction() {
  // A second thread that gets here while the routine runs blocks in call_once until the process
  // dies. Re-entry on the same thread would deadlock, which is why the routine first swaps the
  // failure function for DelayedAbort.
  std::call_once(g_failure_once, [] { RunFailureRoutine(); });
  LOG(ERROR) << "Control flow should not reach here";
  abort();
}

[[noreturn]] void TerminateHandler() {
  std::exception_ptr eptr = std::current_exception();
  // The pointer is null when terminate was called without an exception, for example by destroying
  // a joinable std::thread.
  CHECK(eptr) << "Unhandled exception.";
  try {
    // Rethrowing is the way to get at the exception's type and message. The fatal log that follows
    // leads into the installed failure function, so the functors run for uncaught exceptions too.
    std::rethrow_exception(eptr);
  } catch (const std::exception& e) {
    LOG(FATAL) << "Unhandled exception: " << e.what();
  } catch (...) {
    LOG(FATAL) << "Unhandled non-standard exception.";
  }
  abort();
}

// ---------------------------------------------------------------------------
// Start-up helpers.

std::string ComputeProgramName(const char* argv0) {
  std::string name = argv0 ? argv0 : "";
  // Keeps what follows the last slash: in "/usr/bin/svc" that slash is at 8, so the name is "svc".
  // Without a slash the text stays whole, and a null argument gives an empty name.
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return name;
}

void SetUpIdentityFromSystem(ProgramInfo* id) {
  struct utsname utsname_buf;
  PCHECK(uname(&utsname_buf) == 0);
  id->set_host_name(utsname_buf.nodename);

  const uid_t euid = geteuid();
  struct passwd pwd;
  struct passwd* result = nullptr;
  char buf[300];
  // getpwuid_r returns the error number itself, hence strerror(ret) and not errno. A user with no
  // passwd entry is no error: ret is 0, result stays null, and the effective name becomes empty.
  const int ret = getpwuid_r(euid, &pwd, buf, sizeof(buf), &result);
  CHECK(ret == 0) << "getpwuid_r(euid, &pwd, buf, sizeof(buf), &result) == 0 "
                  << strerror(ret);
  // The effective user name is the record's start-up check string.
  id->set_startup_check(result ? result->pw_name : "");

  // This name comes from the environment and can differ from the effective user, which the user
  // restriction in Init checks instead. A variable that is set but empty still counts as found.
  if (const char* user = getenv("USER")) {
    id->set_user_name(user);
  } else if (const char* logname = getenv("LOGNAME")) {
    id->set_user_name(logname);
  } else {
    id->set_user_name(id->startup_check());
  }
}

void MaybeRaiseOpenFileLimit() {
  struct rlimit rlim;
  PCHECK(!getrlimit(RLIMIT_NOFILE, &rlim));
  // A process may raise its soft limit up to the hard limit without privileges. With 1024 and 4096
  // the new soft limit is 4096; when they are equal nothing changes.
  if (rlim.rlim_cur < rlim.rlim_max) {
    LOG(INFO) << "Increasing ulimit for number of opened files from "
              << rlim.rlim_cur << " to " << rlim.rlim_max;
    rlim.rlim_cur = rlim.rlim_max;
    PCHECK(!setrlimit(RLIMIT_NOFILE, &rlim));
  }
}

}  // namespace

// ---------------------------------------------------------------------------

Program::InitParams::InitParams()
    : self_monitoring_permitted(true),
      crash_loop_restart_delay_secs(10),
      restrict_effective_user(false) {}

// The start-up work happens on the first call alone; a later call ignores its argv and build
// strings but still goes through the user check, self-monitoring and core-dump steps. Those steps
// come second because they need the parsed flags and the effective user name.
void Program::Init(int* argc, char*** argv, InitParams params,
                   const std::string& build_version,
                   const std::string& build_last_commit_time,
                   const std::string& software_version) {
  g_init_args.argc = argc;
  g_init_args.argv = argv;
  g_init_args.build_version = &build_version;
  g_init_args.build_last_commit_time = &build_last_commit_time;
  g_init_args.software_version = &software_version;
  std::call_once(g_init_once, [] { InitOnce(); });
  // Clears the pointers, which would dangle once Init returns.
  g_init_args = InitArgs();

  if (params.restrict_effective_user) {
    const std::string& euser = EffectiveUserName();
    // Compares the first eight characters, so "velantra" and "velantra_ops" pass, while a shorter
    // name such as "velan" or an empty one is refused.
    if (euser != "root" && euser.compare(0, 8, "velantra") != 0) {
      LOG(FATAL) << "Program cannot be run with effective user: " << euser;
    }
  }

  if (params.self_monitoring_permitted && FLAGS_self_monitoring_enabled) {
    CHECK(!g_self_monitoring_started)
        << "Init() called twice with params.self_monitoring_permitted.";
    g_self_monitoring_started = true;
    // The parent stays inside for good; only the worker returns.
    RunSelfMonitoring(params);
  }

  // Reached by the worker but not by the monitoring parent, which stays inside RunSelfMonitoring.
  if (!FLAGS_program_include_heap_in_coredump) {
    MallocWrapper::HeapProfile::DisableHeapCoreDump();
  }
}

void Program::InitOnce() {
  ProgramInfo* id = ProgramInfo::GetInstance();
  // Reads argv[0] before flag parsing rearranges the arguments. The name must also be known before
  // the version string below is built.
  id->set_program_name(
      ComputeProgramName(*g_init_args.argc > 0 ? (*g_init_args.argv)[0] : ""));
  id->set_build_version(*g_init_args.build_version);
  id->set_build_last_commit_time(*g_init_args.build_last_commit_time);
  id->set_software_version(*g_init_args.software_version);
  id->set_toolchain_dir(kToolchainVersionDir);

  // gflags prints the program name, " version " and then this string. That middle part is 9
  // characters, so the padding lines up the second line: for "svc" it is 3 + 9 = 12 spaces. It has
  // to be set before parsing, which is where --version is handled.
  gflags::SetVersionString(id->build_version() + "\n" +
                           std::string(id->ProgramName().size() + 9, ' ') +
                           "last-commit-time " + id->build_last_commit_time());

  // Applied before the command line is parsed, so a flag given there overrides the same flag taken
  // from the environment.
  if (const char* from_env = getenv("GFLAGS_TRYFROMENV")) {
    gflags::SetCommandLineOption("tryfromenv", from_env);
  }
  gflags::ParseCommandLineFlags(g_init_args.argc, g_init_args.argv, true);

  if (FLAGS_self_monitoring_enabled && !FLAGS_allow_program_multiple_instances) {
    EnsureExclusivity();
  }

  // Buffers log messages up to ERROR unless the user chose another level. An empty result means
  // the flag could not be set, while keeping a user's value still returns text. Because of this
  // buffering, GracefulExit has to flush before it kills the process.
  CHECK(!gflags::SetCommandLineOptionWithMode("logbuflevel", "2",
                                              gflags::SET_FLAG_IF_DEFAULT)
             .empty());

  // An explicit log_dir wins, then GLOG_DIRECTORY; with neither, the log goes to stderr.
  if (FLAGS_log_dir.empty()) {
    if (const char* dir = getenv("GLOG_DIRECTORY")) {
      FLAGS_log_dir = dir;
    } else {
      FLAGS_logtostderr = true;
    }
  }

  // InitOnce runs before Init marks monitoring as started, so with the flag on a program "svc"
  // begins logging as "svc.parent".
  SetLoggingName(FLAGS_self_monitoring_enabled && !g_self_monitoring_started
                     ? id->ProgramName() + ".parent"
                     : id->ProgramName());
  InitLoggingAndFailureHandler();

  // Installed after the failure function, so that the handler's fatal logs reach the functors.
  if (FLAGS_program_exception_terminate_handler_enable) {
    std::set_terminate(&TerminateHandler);
  }

  // Writing to a closed connection then fails with EPIPE instead of killing the process.
  signal(SIGPIPE, SIG_IGN);

  SetUpIdentityFromSystem(id);
  const auto ip4 = net::NetInterfaceInfo::GetLiveIp4Addresses("", "", false, false);
  if (!ip4.empty()) {
    LOG(INFO) << "Running on host " << id->host_name()
              << " with an ipv4 address " << ip4.front().ToString();
  } else {
    LOG(INFO) << "Running on a host " << id->host_name()
              << " without an ipv4 address.";
    const auto ip6 = net::NetInterfaceInfo::GetLiveIp6Addresses("", 0, false);
    if (!ip6.empty()) {
      LOG(INFO) << "Ipv6 address of the host: " << ip6.front().IpAddrStr(false);
    } else {
      LOG(INFO) << "No ipv6 address found.";
    }
  }

  MaybeRaiseOpenFileLimit();

  // 8 MiB sampling interval of the heap profile (log2).
  MallocWrapper::HeapProfile::SetMallocSampleParameter(23);

  // Comes last so that the initialisers find flags, logging, identity and the raised file limit in
  // place.
  thread::ModuleRegistry::RunAllInitializers();
}

// Stores the name and nothing more; it reaches the logging library when
// InitLoggingAndFailureHandler next runs.
void Program::SetLoggingName(const std::string& name) {
  ProgramInfo::GetInstance()->set_log_name(name);
}

void Program::InitLoggingAndFailureHandler() {
  // The logging library keeps the pointer: the identity string lives for the
  // whole process and is not changed while logging is initialised.
  google::InitGoogleLogging(ProgramInfo::GetInstance()->log_name().c_str());
  google::InstallFailureSignalHandler();
  google::InstallFailureFunction(&ExecuteFailureFunction);
  // The diagnostic pages add their dumps (threads, event drivers) through
  // this hook; the first functor of a name is kept.
  net::HttpDefaultHandlersHooks::g_failure_functor_installer =
      [](const char* name, std::function<void()> functor) {
        Program::InstallFailureFunctor(std::move(functor), name, true);
      };
}

// This and the accessors below return references into the process-wide identity record, which
// InitOnce fills; before that they do not carry the program's values.
const std::string& Program::BuildVersion() {
  return ProgramInfo::GetInstance()->build_version();
}
const std::string& Program::BuildLastCommitTime() {
  return ProgramInfo::GetInstance()->build_last_commit_time();
}
const std::string& Program::SoftwareVersion() {
  return ProgramInfo::GetInstance()->software_version();
}
const std::string& Program::ToolchainVersionDir() {
  return ProgramInfo::GetInstance()->toolchain_dir();
}
const std::string& Program::ProgramName() {
  return ProgramInfo::GetInstance()->ProgramName();
}
const std::string& Program::HostName() {
  return ProgramInfo::GetInstance()->host_name();
}
const std::string& Program::UserName() {
  return ProgramInfo::GetInstance()->user_name();
}
// The effective user name is kept in the startup_check field, where SetUpIdentityFromSystem stored
// it.
const std::string& Program::EffectiveUserName() {
  return ProgramInfo::GetInstance()->startup_check();
}

void Program::InstallFailureFunctor(std::function<void()> functor,
                                    const char* name, bool unique) {
  FailureHandler::Get()->Install(std::move(functor), name, unique);
}

int Program::NumFailureFunctorsForTesting() {
  return FailureHandler::Get()->Size();
}

void Program::GracefulExit(const std::string& reason) {
  LOG(ERROR) << reason;
  const std::string now = WallTime::UsecsToReadableString(
      WallTime::NowUsecs(), false, true, true, WallTime::kLocalTimeZone, false);
  fprintf(stderr, "%s %s\n", now.c_str(), reason.c_str());
  fflush(stderr);
  // SIGKILL cannot be caught and leaves no chance to write out buffers, so messages of INFO and
  // above are flushed first, as stderr was.
  google::FlushLogFiles(google::GLOG_INFO);
  kill(getpid(), SIGKILL);
  // Waits for the signal to take effect; the lines below are reached only if it did not end the
  // process.
  WallTime::SleepMsecs(5000);
  LOG(FATAL) << "Control should never reach here.";
  abort();
}

// ---------------------------------------------------------------------------
// Restart-state file.

namespace {
// Held by RecordRestartReason over its whole read, change and write, so two threads cannot lose
// each other's update. The read and write helpers do not take it themselves.
thread::SpinLock g_proto_lock;
}  // namespace

std::string Program::RestartStateFilePath() {
  // Uses the program name, not the logging name, so the ".parent" suffix does not lead to a second
  // file: with log_dir "/var/log" and program "svc" it is "/var/log/svc_restart_state_0.proto".
  return FLAGS_log_dir + "/" + ProgramName() + "_restart_state_0.proto";
}

bool Program::WriteRestartStateProto(const std::string& path,
                                     const RestartStateProto& state) {
  if (path.empty()) return false;
  std::string data;
  if (!state.SerializeToString(&data)) {
    LOG(ERROR) << "Cannot serialise the restart state for " << path;
    return false;
  }
  return WriteFileAtomically(path, data, 0644);
}

RestartStateProto Program::ReadRestartStateProto(const std::string& path) {
  RestartStateProto state;
  if (path.empty()) return state;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state;
  std::string data;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    // A read interrupted by a signal is retried; end of file or another error ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // A failed parse can leave some fields filled in, so the state is cleared to give callers plain
  // defaults.
  if (!state.ParseFromString(data)) state.Clear();
  return state;
}

void Program::RecordRestartReason(RestartStateProto_RestartReason reason,
                                  const std::string& reason_string) {
  thread::ScopedSpinLocker l(&g_proto_lock);
  const int32_t pid = getpid();
  const std::string path = RestartStateFilePath();
  // Starts from the stored state, so fields other than the reason, its text and the pid are
  // carried over.
  RestartStateProto state = ReadRestartStateProto(path);
  state.set_restart_reason(reason);
  state.set_restart_reason_string(reason_string);
  state.set_pid(pid);
  // A failed write is logged but not reported to the caller.
  if (!WriteRestartStateProto(path, state)) {
    LOG(ERROR) << "Failed to record restart reason for pid " << pid
               << ", reason: " << RestartStateProto_RestartReason_Name(reason)
               << ", reason_string: " << reason_string;
  }
}

void Program::ClearLastRestartReason() {
  // Clearing overwrites the reason and its text but keeps the file, and it records the caller's
  // pid like any other update.
  RecordRestartReason(RestartStateProto::kReasonCleared, std::string());
}

std::pair<RestartStateProto_RestartReason, std::string>
Program::ReadLastRestartReason() {
  thread::ScopedSpinLocker l(&g_proto_lock);
  // With no readable file the state is empty, so the result is the default reason and an empty
  // string.
  const RestartStateProto state = ReadRestartStateProto(RestartStateFilePath());
  return {state.restart_reason(), state.restart_reason_string()};
}

}  // namespace velantra::misc
