#pragma once

// Blocking directory operations. Names ending in AndSync synchronise the
// directory that holds the path after the change.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>

namespace velantra {

class DirUtil {
 public:
  static bool SyncDir(const std::string& dir);
  static bool SyncParentDir(const std::string& path);

  // Creates an absolute directory with its missing parents, each with
  // exactly `mode`; removes what it created again on failure. errno is 0 on
  // success, else the failure's.
  static bool MkDirWithParents(const std::string& path, uint32_t mode,
                               bool remove_non_directories);
  static bool MkDirAndSync(const std::string& path, uint32_t mode);
  static bool ChmodAndSync(const std::string& path, uint32_t mode);
  static bool ChownAndSync(const std::string& path, uint32_t uid, uint32_t gid);
  static bool ChownAndSync(const std::string& path, const std::string& user);

  // Lexical; empty (errno EINVAL) on error.
  static std::string GetParentDir(const std::string& path);
  static std::string GetFileName(const std::string& path);

  // Entries removed, 0 when nothing was there.
  static uint64_t RemoveAll(const std::string& path);

  // (errno, text) of a failure, (0, "") otherwise; *result tells emptiness.
  static std::pair<int, std::string> IsEmpty(const std::string& path,
                                             bool* result);

  // Copies the regular files of `from` (one level; only those with
  // `extension` when it is not empty) into `to`.
  static bool CopyDir(const std::string& from, const std::string& to,
                      const std::string& extension, bool overwrite);

  // A directory (links followed) is at `path`.
  static bool Exists(const std::string& path);
};

}  // namespace velantra
