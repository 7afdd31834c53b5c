#pragma once

// Temporary files of atomic replacements (<target><infix>XXXXXX, made by
// mkstemp) stay behind when their writer is killed. The infix is a fixed
// marker (".tmp."), so a leftover is told from a user's file by its name
// alone. A writer holds a lock on its temporary file until the rename, so
// the next writer of the same target can tell a dead writer's leftover from
// a file still being written.

#include <string>

namespace velantra {

// The marker between a target's name and the six characters of mkstemp.
inline constexpr char kTempFileInfix[] = ".tmp.";

// Whether `entry` has the exact form `target_name` + `infix` + six mkstemp
// characters. An empty infix matches nothing.
bool IsTempFileLeftoverName(const std::string& target_name,
                            const std::string& infix, const std::string& entry);

// The writer's lock on its temporary file, open as `fd`; it outlives the
// close of `fd` and ends with this object, so keep it until after the rename.
// A lock that cannot be taken only loses the protection.
class TempFileLock {
 public:
  explicit TempFileLock(int fd);
  ~TempFileLock();
  TempFileLock(const TempFileLock&) = delete;
  TempFileLock& operator=(const TempFileLock&) = delete;

 private:
  int lock_fd_;
};

// Removes the leftovers of `target_path` that no live writer holds. Logged,
// never fatal.
void RemoveTempFileLeftovers(const std::string& target_path,
                             const std::string& infix);

}  // namespace velantra
