// Program-level services of the cluster creator: version printing, the
// fault handler of the entry and the fatal exit status.
#pragma once

#include <functional>
#include <string>

#include <gflags/gflags.h>

DECLARE_bool(version);
DECLARE_uint32(max_log_size);

namespace velantra::utils {

struct BuildInfoParts {
  std::string version;
  std::string build_type;  // "qa" in test builds
  std::string date_and_commit;
};

// Splits the built-in software version "<version>_<build type>_<date and
// commit>" at its first two "_"; a malformed built-in version is a fatal
// stop.
BuildInfoParts BuildInfo();
// Splits `software_version` the same way (exposed for tests).
BuildInfoParts SplitSoftwareVersion(const std::string& software_version);

std::string BuiltSoftwareVersion();
std::string BuiltLastCommitTime();

// With flag `version` set: prints "<base name> version <version>" and
// "\tlast-commit-time <time>" on stdout and exits 0.
void MaybePrintVersionAndExit(const char* argv0);

// Makes a FATAL log entry end the process with status 255 after flushing
// (instead of an abort).
void InstallFatalExitStatus();

// Runs `body`; a fault escaping it (an exception, a FatalStop among them) is
// logged as "Fatal error: <text>" with the stack at ERROR, the log flushed,
// and the text logged at FATAL (status 255). Returns what `body` returns.
int RunWithFaultHandler(const std::function<int()>& body);

// The stack of the current thread and the list of the others, at most
// `max_bytes` long.
std::string StackOfAllThreads(size_t max_bytes = 4096);

// The leveled log's own size limit (MB), for `max_log_size` 0.
constexpr uint32_t kLogFacilityDefaultMaxLogSizeMb = 1800;

}  // namespace velantra::utils
