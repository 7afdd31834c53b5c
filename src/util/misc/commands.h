// File, directory, mount and system commands. Some work in-process; the
// others run a Linux tool (found through a util_misc_*_command flag) with an
// argument vector, privileged ones behind the util_misc_sudo_command prefix
// (an empty flag drops it). Path operands that begin with "-" are passed as
// "./-..." so that a tool never reads them as options.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gflags/gflags_declare.h>

DECLARE_string(util_misc_findmnt_command);
DECLARE_bool(util_misc_use_findmnt_command);
DECLARE_string(util_misc_sudo_command);
DECLARE_string(util_misc_chattr_command);
DECLARE_string(util_misc_readlink_command);
DECLARE_string(util_misc_stat_command);
DECLARE_string(util_misc_mount_command);
DECLARE_string(util_misc_umount_command);
DECLARE_string(util_misc_cp_command);
DECLARE_string(util_misc_chmod_command);
DECLARE_string(util_misc_chown_command);
DECLARE_string(util_misc_nproc_command);
DECLARE_string(util_misc_lvchange_command);
DECLARE_string(util_misc_mount_file_path);
DECLARE_string(util_misc_xfs_admin_command);
DECLARE_string(util_misc_blkid_command);
DECLARE_string(util_misc_timeout_command);

namespace velantra::util::misc {

// (status, message): 0 and "" on success; otherwise -1 for an in-process
// failure or the tool's exit status (as a signed 8-bit value) with its
// standard error text.
using CommandResult = std::pair<int8_t, std::string>;

CommandResult CreateDirectories(const std::string& path);
// One level, with the program's own rights; an existing path of any type
// (checked with a privileged stat) is success.
CommandResult CreateDirectory(const std::string& path);
CommandResult RemovePath(const std::string& path);
CommandResult RemovePathAll(const std::string& path);
CommandResult PathExists(const std::string& path, bool* exists);
bool IsSoftLink(const std::string& path, std::string* target);
CommandResult SetImmutableBit(const std::string& path);
CommandResult CopyDirectory(const std::string& source_dir, const std::string& target_dir);
CommandResult CopyFile(const std::string& source_file, const std::string& target);

// Mount state, through findmnt or the mount table file.
bool IsPathMounted(const std::string& path, std::string* source, std::string* fs_type,
                   std::string* options, bool log_failure = true);
bool IsPathMounted(const std::string& path, bool log_failure = true);
int NumTimesMounted(const std::string& path, std::string* source, std::string* fs_type,
                    std::string* options);

// Runs [sudo, extra_arg, timeout N, mount, mount_args...]. 'password_arg'
// never reaches a command line or a log: it is written, followed by a
// newline, to the tool's standard input, where a password prompt reads it.
CommandResult MountCommand(const std::vector<std::string>& mount_args,
                           const std::string& extra_arg = "",
                           const std::string& password_arg = "", int timeout_secs = 0);
CommandResult UmountCommand(const std::vector<std::string>& umount_args, int timeout_secs = 0);
CommandResult ActivateLvmVolume(const std::string& logical_volume);
CommandResult NprocCommand(int* nproc);
CommandResult ChmodCommand(const std::vector<std::string>& paths,
                           const std::string& permission, bool recursive = false);
CommandResult ChownCommand(const std::vector<std::string>& paths, const std::string& user,
                           const std::string& group, bool recursive = false);

// "./-x" for an operand "-x"; other paths unchanged.
std::string SafePathOperand(const std::string& path);

}  // namespace velantra::util::misc
