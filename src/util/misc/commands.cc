/*
 * Wraps file, mount and system operations so that most callers get a status and a message back. An
 * operation either calls Boost.Filesystem or libc in-process, turning exceptions into status -1,
 * or builds an argument vector from the command flags and hands it to RunTool. ToolResult then
 * converts the captured exit status and standard error for many of the tool-based calls. Mount
 * queries take one of two routes, findmnt or the mount table file, chosen by flags on each call.
 * The flags are the only state shared between calls.
 */
#include "util/misc/commands.h"

#include <errno.h>
#include <mntent.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include <boost/filesystem.hpp>
#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "util/misc/process_util.h"

DEFINE_string(util_misc_findmnt_command, "/usr/bin/findmnt", "Path to findmnt");
DEFINE_bool(util_misc_use_findmnt_command, true,
            "If set to true findmnt cmd will be used to check whether path is "
            "mounted path or not");
DEFINE_string(util_misc_sudo_command, "/usr/bin/sudo", "Path to sudo");
DEFINE_string(util_misc_chattr_command, "/usr/bin/chattr", "Path to chattr");
DEFINE_string(util_misc_readlink_command, "/usr/bin/readlink", "Path to readlink");
DEFINE_string(util_misc_stat_command, "/usr/bin/stat", "Path to stat");
DEFINE_string(util_misc_mount_command, "/usr/bin/mount", "Path to mount");
DEFINE_string(util_misc_umount_command, "/usr/bin/umount", "Path to umount");
DEFINE_string(util_misc_cp_command, "/bin/cp", "Path to cp");
DEFINE_string(util_misc_chmod_command, "/usr/bin/chmod", "Path to chmod");
DEFINE_string(util_misc_chown_command, "/usr/bin/chown", "Path to chown");
DEFINE_string(util_misc_nproc_command, "/usr/bin/nproc", "Path to nproc");
DEFINE_string(util_misc_lvchange_command, "/usr/sbin/lvchange", "Path to lvchange");
DEFINE_string(util_misc_mount_file_path, "/proc/mounts",
              "File path to find mounted file system");
DEFINE_string(util_misc_xfs_admin_command, "/usr/sbin/xfs_admin",
              "The path to the xfs_admin util");
DEFINE_string(util_misc_blkid_command, "/sbin/blkid", "The path to the blkid util");
DEFINE_string(util_misc_timeout_command, "/usr/bin/timeout",
              "The path to the timeout command");

namespace velantra::util::misc {

namespace fs = boost::filesystem;

namespace {

// Holds the status unnarrowed; callers compare it with 0 first and cast to int8_t when they build
// a result.
struct ToolOutput {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs a tool by the shared rule: capture, skip leading empty, no shell.
ToolOutput RunTool(const std::vector<std::string>& argv, const std::string& input = "",
                   bool use_shell = false, const std::string& desc = "") {
  ToolOutput r;
  // A leading empty element is skipped, so with an empty sudo flag {"", chattr, "+i", path} runs
  // as plain chattr. The same rule would make the first argument the program if a tool's own flag
  // were empty and came first.
  r.status = UncheckedSystemCall(argv, true, input, &r.out, &r.err, true, use_shell, desc);
  return r;
}

std::string JoinArgv(const std::vector<std::string>& argv) {
  return Join(argv, " ", true);
}

void LogFailedTool(const std::vector<std::string>& argv, const ToolOutput& r) {
  LOG(ERROR) << "Failed command: " << JoinArgv(argv) << " status: " << r.status
             << " stderr: " << r.err;
}

CommandResult Ok() { return {0, ""}; }

// 'shown' is used for the log line alone; the tool has already run. The caller gets the tool's
// standard error unchanged, including its trailing newline.
CommandResult ToolResult(const std::vector<std::string>& shown, const ToolOutput& r) {
  if (r.status == 0) return Ok();
  LogFailedTool(shown, r);
  // The cast keeps the low 8 bits as a signed value: exit 32 stays 32, while exit 255 becomes -1,
  // the same number that in-process failures use.
  return {static_cast<int8_t>(r.status), r.err};
}

// 'format' must hold exactly two %s, for the path and then the exception text, because both are
// passed as C strings in that order.
CommandResult InProcessFailure(const char* format, const std::string& path,
                               const std::exception& e) {
  std::string msg = StringPrintf(format, path.c_str(), e.what());
  LOG(ERROR) << msg;
  return {-1, msg};
}

// Gives the two elements that go directly before the tool they limit: 30 yields {timeout, "30"}.
// Zero or a negative number yields nothing, so the tool runs without a limit.
std::vector<std::string> TimeoutPair(int timeout_secs) {
  if (timeout_secs <= 0) return {};
  return {FLAGS_util_misc_timeout_command, std::to_string(timeout_secs)};
}

}  // namespace

// Looks at the first character alone: "-weird" becomes "./-weird", which names the same file,
// while "/a/-b" and the empty string come back as they were.
std::string SafePathOperand(const std::string& path) {
  if (!path.empty() && path[0] == '-') return "./" + path;
  return path;
}

// ---------------------------------------------------------------------------
// Files and directories

CommandResult CreateDirectories(const std::string& path) {
  VLOG(1) << "CreateDirectories: " << path;
  try {
    fs::create_directories(path);
    // Tests the result explicitly, so that a regular file already sitting at 'path' is reported as
    // a failure however create_directories treats it. The exception thrown here lands in the catch
    // below and gets the same message format as the library's own errors.
    if (!fs::is_directory(path)) {
      throw fs::filesystem_error("not a directory", path,
                                 boost::system::errc::make_error_code(
                                     boost::system::errc::file_exists));
    }
  } catch (const std::exception& e) {
    return InProcessFailure("Create directories failed for %s. Error: %s", path, e);
  }
  return Ok();
}

CommandResult CreateDirectory(const std::string& path) {
  VLOG(2) << "Creating directory: " << path;
  try {
    ToolOutput r = RunTool(
        {FLAGS_util_misc_sudo_command, FLAGS_util_misc_stat_command, SafePathOperand(path)});
    // stat without -L looks at a link itself, so even a dangling link counts as existing. A
    // nonzero status is not examined further: a missing path and a stat that could not run both
    // lead on to the create call, which reports its own error.
    if (r.status == 0) {
      VLOG(1) << "Directory " << path << " already exists";
      return Ok();
    }
    VLOG(1) << "Creating directory " << path;
    // Makes the last component only; a missing parent throws and ends as -1.
    fs::create_directory(path);
  } catch (const std::exception& e) {
    return InProcessFailure("Create directory failed for %s. Error: %s", path, e);
  }
  return Ok();
}

CommandResult RemovePath(const std::string& path) {
  VLOG(1) << "Will remove: " << path;
  try {
    // A missing path is no error here, so removal can be repeated. A directory that still has
    // entries throws; RemovePathAll is the call for those.
    fs::remove(path);
  } catch (const std::exception& e) {
    return InProcessFailure("Remove path failed for %s. Error: %s", path, e);
  }
  return Ok();
}

CommandResult RemovePathAll(const std::string& path) {
  VLOG(1) << "Will remove: " << path;
  try {
    // Deletes the whole tree, but removes symbolic links themselves instead of following them. A
    // missing path counts as success.
    fs::remove_all(path);
  } catch (const std::exception& e) {
    return InProcessFailure("RemovePathAll failed for %s. Error: %s", path, e);
  }
  return Ok();
}

CommandResult PathExists(const std::string& path, bool* exists) {
  VLOG(2) << "PathExists: path: " << path;
  boost::system::error_code ec;
  // The error_code overload reports through 'ec' instead of throwing. It follows links, so a
  // dangling link gives file_not_found: the call succeeds and *exists is false. Callers must check
  // the status first, because *exists is also false when the check itself failed.
  fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::status_error) {
    *exists = false;
    std::string msg = StringPrintf("Checking path exists for path %s failed with error: %s",
                                   path.c_str(), ec.message().c_str());
    return {-1, msg};
  }
  *exists = st.type() != fs::file_not_found;
  VLOG(2) << "PathExists: returning: is_path_exist: " << (*exists ? 1 : 0);
  return Ok();
}

bool IsSoftLink(const std::string& path, std::string* target) {
  struct stat st;
  // lstat is needed because stat would follow the link and describe its target. On each path that
  // returns false, *target keeps its old value.
  if (lstat(path.c_str(), &st) != 0) {
    LOG(ERROR) << "Failed to lstat " << path << " : " << errno;
    return false;
  }
  if (!S_ISLNK(st.st_mode)) return false;
  // Procfs links report size 0; leave room for a full path then.
  const size_t size = st.st_size > 0 ? st.st_size + 1 : PATH_MAX;
  auto buf = std::make_unique<char[]>(size);
  memset(buf.get(), 0, size);
  ssize_t n = readlink(path.c_str(), buf.get(), size);
  if (n <= 0) {
    LOG(ERROR) << "Failed to get the readlink for " << path;
    return false;
  }
  // readlink adds no terminator and returns a byte count, so the length is passed explicitly. The
  // text is stored as the link holds it; a relative target is not resolved.
  target->assign(buf.get(), n);
  LOG(INFO) << "Soft link path : " << path << ", Target File path : " << *target;
  return true;
}

// Unlike the calls that use ToolResult, this returns -1 for every failure. The exit status of
// chattr appears only inside the message, and its standard error is not passed on.
CommandResult SetImmutableBit(const std::string& path) {
  VLOG(1) << "Setting directory immutable bit";
  try {
    ToolOutput r = RunTool({FLAGS_util_misc_sudo_command, FLAGS_util_misc_chattr_command,
                            "+i", SafePathOperand(path)});
    if (r.status == 0) return Ok();
    std::string msg = StringPrintf("Setting immutable bit failed for %s. Chattr exit status: %d",
                                   path.c_str(), static_cast<int>(static_cast<int8_t>(r.status)));
    LOG(ERROR) << msg;
    return {-1, msg};
  } catch (const std::exception& e) {
    return InProcessFailure("Setting immutable bit failed for %s. Error: %s", path, e);
  }
}

// Runs cp without the sudo prefix, so the program's own rights apply. If target_dir already
// exists, cp places the source inside it: copying /a/src to an existing /b creates /b/src.
CommandResult CopyDirectory(const std::string& source_dir, const std::string& target_dir) {
  VLOG(1) << "CopyDirectory: source_dir:" << source_dir << " target_dir: " << target_dir;
  std::vector<std::string> argv = {FLAGS_util_misc_cp_command, "-r",
                                   SafePathOperand(source_dir), SafePathOperand(target_dir)};
  return ToolResult(argv, RunTool(argv));
}

// Without -r, cp refuses a source that is a directory, and that refusal comes back as its nonzero
// exit status.
CommandResult CopyFile(const std::string& source_file, const std::string& target) {
  VLOG(1) << "CopyFile: source_file:" << source_file << " target_dir: " << target;
  std::vector<std::string> argv = {FLAGS_util_misc_cp_command, SafePathOperand(source_file),
                                   SafePathOperand(target)};
  return ToolResult(argv, RunTool(argv));
}

// ---------------------------------------------------------------------------
// Mount state

namespace {

// A nonzero exit is read as "not mounted", and log_failure decides whether that is logged. The
// three output strings stay untouched whenever this returns false.
bool IsPathMountedByFindMnt(const std::string& path, std::string* source,
                            std::string* fs_type, std::string* options, bool log_failure) {
  std::vector<std::string> argv = {FLAGS_util_misc_findmnt_command, SafePathOperand(path)};
  LOG(INFO) << "Running findmnt command: " << JoinArgv(argv);
  ToolOutput r = RunTool(argv);
  if (r.status != 0) {
    if (log_failure) LogFailedTool(argv, r);
    return false;
  }
  VLOG(1) << "findmnt output: stdout: " << r.out << " stderr: " << r.err;
  auto lines = Split(r.out, "\n", true, true);
  if (lines.size() < 2) {
    // Exit 0 without a mount line: not an answer we can trust.
    LOG(ERROR) << "Unexpected findmnt output for " << path << ": stdout: " << r.out
               << " stderr: " << r.err;
    return false;
  }
  // The last line is used, so with stacked mounts the values come from the one listed last. "/m
  // /dev/b ext4 ro" splits into the expected four fields; "/m /dev/a xfs" has three and goes to
  // the else branch, which still ends in true.
  auto fields = Split(lines.back(), " \t", true, true);
  if (fields.size() == 4) {
    *source = fields[1];
    *fs_type = fields[2];
    *options = fields[3];
  } else {
    // Mounted (findmnt found it), but the facts are unknown: do not leave
    // the caller's old values looking like this mount's.
    LOG(ERROR) << "Cannot parse findmnt output for " << path << ": " << lines.back();
    source->clear();
    fs_type->clear();
    options->clear();
  }
  // One line is the header, so three lines mean at least two mounts on this path.
  if (lines.size() >= 3) {
    LOG(WARNING) << "Detect unexpected multiple mounts on the same path. "
                 << "some mount paths are stale mounts. Here is the findmnt output: " << r.out;
  }
  return true;
}

// Collapses runs of '/'.
std::string CollapseSlashes(const std::string& path) {
  // Turns "//a///b/" into "/a/b/". A single trailing slash survives, which the comparison in
  // NumTimesMounted allows for.
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool IsPathMounted(const std::string& path, std::string* source, std::string* fs_type,
                   std::string* options, bool log_failure) {
  // Both conditions must hold: an empty findmnt path selects the mount table even while the switch
  // is on. log_failure has no effect on that route.
  if (FLAGS_util_misc_use_findmnt_command && !FLAGS_util_misc_findmnt_command.empty()) {
    return IsPathMountedByFindMnt(path, source, fs_type, options, log_failure);
  }
  return NumTimesMounted(path, source, fs_type, options) > 0;
}

bool IsPathMounted(const std::string& path, bool log_failure) {
  std::string source, fs_type, options;
  return IsPathMounted(path, &source, &fs_type, &options, log_failure);
}

// Returns how many table entries sit exactly on 'path', not on its parents or children. The output
// strings describe the last matching entry and stay unchanged when the count is 0. An unreadable
// table also gives 0, so callers cannot tell it from "not mounted".
int NumTimesMounted(const std::string& path, std::string* source, std::string* fs_type,
                    std::string* options) {
  const std::string& table_path = FLAGS_util_misc_mount_file_path;
  FILE* table = setmntent(table_path.c_str(), "r");
  if (table == nullptr) {
    LOG(ERROR) << "Failed to open " << table_path << " file, error: " << strerror(errno);
    return 0;
  }
  // Closes the table on every way out of the function from here on.
  std::unique_ptr<FILE, int (*)(FILE*)> closer(table, endmntent);

  const std::string normalized = CollapseSlashes(path);
  // Stays in use if readlink exits nonzero or throws, so the lookup still works on the literal
  // path, though without resolving links.
  std::string target = normalized;
  try {
    // -f resolves links, since the table lists real directories; -n drops the newline, which would
    // otherwise make each comparison below fail.
    std::vector<std::string> argv = {FLAGS_util_misc_readlink_command, "-fn",
                                     SafePathOperand(normalized)};
    ToolOutput r = RunTool(argv);
    if (r.status == 0) {
      target = r.out;
    } else {
      LogFailedTool(argv, r);
    }
  } catch (const std::exception& e) {
    LOG(ERROR) << StringPrintf("Running Readlink command on %s failed. Error: %s",
                               normalized.c_str(), e.what());
  }

  int count = 0;
  mntent entry;
  char buf[8192];
  while (getmntent_r(table, &entry, buf, sizeof(buf)) != nullptr) {
    // getmntent_r has already decoded escapes such as \040 to a blank. The entry's pointers lead
    // into 'buf', which the next call overwrites, so values are copied into strings.
    const std::string dir = entry.mnt_dir;
    // The second test matters when readlink failed and the path kept its slash: "/mnt/data" from
    // the table then matches "/mnt/data/". The scan goes on after a match, to count stacked mounts
    // and let the latest one win.
    if (dir == target || dir + "/" == target) {
      *source = entry.mnt_fsname;
      *fs_type = entry.mnt_type;
      *options = entry.mnt_opts;
      ++count;
    }
  }
  LOG(INFO) << "Path: " << path << " mounted " << count << " times.";
  return count;
}

// ---------------------------------------------------------------------------
// Mount, volume and system commands

CommandResult MountCommand(const std::vector<std::string>& mount_args,
                           const std::string& extra_arg, const std::string& password_arg,
                           int timeout_secs) {
  std::vector<std::string> argv = {FLAGS_util_misc_sudo_command};
  // Goes before the timeout pair so that it is read as an argument of sudo, not of timeout or
  // mount.
  if (!extra_arg.empty()) argv.push_back(extra_arg);
  std::vector<std::string> timeout;
  try {
    timeout = TimeoutPair(timeout_secs);
  } catch (const std::exception&) {
    LOG(ERROR) << "failed to parse specified timeout seconds";
    return {1, "failed to parse specified timeout seconds"};
  }
  argv.insert(argv.end(), timeout.begin(), timeout.end());
  argv.push_back(FLAGS_util_misc_mount_command);
  argv.insert(argv.end(), mount_args.begin(), mount_args.end());

  // Built from argv alone, so the password is not part of this text, which is both logged and
  // passed on as the description.
  const std::string shown = JoinArgv(argv);
  LOG(INFO) << "Running mount command: " << shown;
  // With no password the input is empty, not a lone newline, which a prompt would take as an empty
  // answer.
  const std::string input = password_arg.empty() ? "" : password_arg + "\n";
  ToolOutput r = RunTool(argv, input, /*use_shell=*/true, shown);
  return ToolResult(argv, r);
}

CommandResult UmountCommand(const std::vector<std::string>& umount_args, int timeout_secs) {
  std::vector<std::string> argv = {FLAGS_util_misc_sudo_command};
  // When the limit runs out, timeout exits with 124, and ToolResult returns that like any other
  // tool status.
  auto timeout = TimeoutPair(timeout_secs);
  argv.insert(argv.end(), timeout.begin(), timeout.end());
  argv.push_back(FLAGS_util_misc_umount_command);
  argv.insert(argv.end(), umount_args.begin(), umount_args.end());
  LOG(INFO) << "Running umount command: " << JoinArgv(argv);
  return ToolResult(argv, RunTool(argv));
}

CommandResult ActivateLvmVolume(const std::string& logical_volume) {
  LOG(INFO) << "Activating Logical Volume : " << logical_volume;
  std::vector<std::string> argv = {FLAGS_util_misc_lvchange_command, "-a", "y",
                                   SafePathOperand(logical_volume)};
  int status;
  std::string err;
  // Checked before running, because RunTool skips a leading empty element and would then take "-a"
  // as the program.
  if (FLAGS_util_misc_lvchange_command.empty()) {
    status = -1;
    err = "lvchange may not be installed";
  } else {
    ToolOutput r = RunTool(argv);
    if (r.status == 0) {
      LOG(INFO) << "Activated Logical volume : " << logical_volume;
      return Ok();
    }
    // Narrowed before logging, so the log shows the same number that the caller receives.
    status = static_cast<int8_t>(r.status);
    err = r.err;
  }
  LOG(ERROR) << "Failed command: " << JoinArgv(argv) << " status " << status
             << " stderr: " << err;
  return {static_cast<int8_t>(status), err};
}

// *nproc is written only after the output has been converted, so a failed call leaves the caller's
// value alone.
CommandResult NprocCommand(int* nproc) {
  std::vector<std::string> argv = {FLAGS_util_misc_nproc_command, "--all"};
  LOG(INFO) << "Running nproc command: " << JoinArgv(argv);
  ToolOutput r = RunTool(argv);
  if (r.status != 0) return ToolResult(argv, r);
  LOG(INFO) << "Output of 'nproc' command : " << r.out;
  std::string stdout_msg;
  // Drops the newline that ends the tool's output, so "8\n" is converted as "8".
  for (char c : r.out) {
    if (c != '\n') stdout_msg.push_back(c);
  }
  if (stdout_msg.empty()) {
    LOG(ERROR) << "nproc printed nothing";
    return {1, "nproc printed nothing"};
  }
  int value = 0;
  if (!ToInteger(stdout_msg.c_str(), &value, 10)) {
    return {1, "Not able to convert string " + stdout_msg + " to integer."};
  }
  *nproc = value;
  return Ok();
}

CommandResult ChmodCommand(const std::vector<std::string>& paths,
                           const std::string& permission, bool recursive) {
  // An empty mode is treated as a programming error: CHECK ends the process instead of returning a
  // status.
  CHECK(!permission.empty());
  std::vector<std::string> argv = {FLAGS_util_misc_sudo_command, FLAGS_util_misc_chmod_command,
                                   permission};
  for (const auto& p : paths) argv.push_back(SafePathOperand(p));
  // Placed after the paths, which works because the option parser accepts options behind operands.
  // The paths cannot be mistaken for options, since each has been through SafePathOperand.
  if (recursive) argv.push_back("-R");
  LOG(INFO) << "Running chmod command: " << JoinArgv(argv);
  return ToolResult(argv, RunTool(argv));
}

CommandResult ChownCommand(const std::vector<std::string>& paths, const std::string& user,
                           const std::string& group, bool recursive) {
  CHECK(!user.empty() || !group.empty());
  // Checking the user is enough: the operand is user + ":" + group, so a group beginning with "-"
  // never stands at its start. An empty user makes the operand begin with ":".
  if (!user.empty() && user[0] == '-') {
    LOG(ERROR) << "Invalid owner " << user << ":" << group;
    return {-1, "Invalid owner " + user + ":" + group};
  }
  std::vector<std::string> argv = {FLAGS_util_misc_sudo_command, FLAGS_util_misc_chown_command,
                                   user + ":" + group};
  for (const auto& p : paths) argv.push_back(SafePathOperand(p));
  if (recursive) argv.push_back("-R");
  LOG(INFO) << "Running chown command: " << JoinArgv(argv);
  return ToolResult(argv, RunTool(argv));
}

}  // namespace velantra::util::misc
