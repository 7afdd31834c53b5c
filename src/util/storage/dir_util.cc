/*
 * Wraps POSIX calls and boost::filesystem into static helpers that log most failures and report
 * them by return value. The AndSync helpers change one path and then go through SyncParentDir,
 * which finds the parent lexically and hands it to SyncDir for the fsync. MkDirWithParents
 * normalises its path, lets a recursive helper create what is missing, and uses the list that
 * helper fills to undo a partial result. No state is kept between calls; errno carries the error
 * detail, so it is saved wherever a later call could overwrite it.
 */
#include "util/storage/dir_util.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <boost/filesystem.hpp>
#include <glog/logging.h>

#include "util/storage/error.h"

namespace velantra {

namespace fs = boost::filesystem;

namespace {

// Reads errno inside the call, so it must run before anything else that can change errno.
std::string ErrnoDetail(const std::string& context) {
  return storage::ErrorFromErrorNo(errno, context).error_detail();
}

// Lets DirPtr close the stream on every return path, early ones included.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The file name in double quotes, with '"' and '&' escaped by '&'.
std::string Quoted(const std::string& name) {
  // For example, a"b&c becomes "a&"b&&c", outer quotes included.
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"' || c == '&') out.push_back('&');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// "." and ".." components and repeated or trailing separators resolved,
// without touching the file system.
std::string LexicallyNormal(const std::string& path) {
  std::string out = fs::path(path).lexically_normal().string();
  // A trailing separator may survive normalisation as "/" or as "/.", so both are stripped:
  // "/a/b/." loses two characters and "/a/b/" one, each giving "/a/b". The size checks keep the
  // root "/" intact. The recursion below relies on this, because it takes the text before the last
  // '/' as the parent.
  while (out.size() > 1 && (out.back() == '/' || (out.size() > 2 &&
                                                  out.compare(out.size() - 2, 2, "/.") == 0))) {
    out.erase(out.size() - (out.back() == '/' ? 1 : 2));
  }
  return out;
}

// Works from the leaf up and creates on the way back. For "/a/b/c" with only "/a" present, the
// calls for "/a/b/c" and "/a/b" find nothing, the call for "/a" returns true, and then "/a/b" and
// "/a/b/c" are made. The created list is therefore ordered parent first, which the caller's
// rollback depends on.
bool MkDirWithParentsInternal(const std::string& path, uint32_t mode,
                              std::vector<std::string>* created,
                              bool remove_non_directories) {
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as a non-directory even when it points
  // to a directory.
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    if (!remove_non_directories) {
      errno = ENOTDIR;
      return false;
    }
    // The result needs no check here: if the entry stays, mkdir below fails with EEXIST on a
    // non-directory and the error is reported there.
    unlink(path.c_str());
  } else if (errno != ENOENT) {
    LOG(ERROR) << ErrnoDetail("lstat " + path + " failed with error");
    return false;
  }
  // For "/a" the slash is at 0 and the parent is empty, which ends the recursion below the root.
  const size_t slash = path.rfind('/');
  const std::string parent =
      slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (!parent.empty() &&
      !MkDirWithParentsInternal(parent, mode, created, remove_non_directories)) {
    return false;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Another process may create the directory between the lstat above and this mkdir; that counts
    // as success as long as a directory is there.
    if (!(err == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      // The lstat in the condition may have replaced mkdir's errno.
      errno = err;
      LOG(ERROR) << ErrnoDetail("mkdir " + path + " failed with error");
      return false;
    }
  }
  created->push_back(path);
  if (lstat(path.c_str(), &st) != 0) {
    LOG(ERROR) << ErrnoDetail("lstat " + path + " failed with error");
    return false;
  }
  // mkdir filters the mode through the umask: 0777 under umask 022 yields 0755, and chmod then
  // restores 0777. A mode with bits above 0777 never equals the masked value, so chmod always runs
  // for it.
  if ((st.st_mode & 0777) != mode && chmod(path.c_str(), mode) != 0) {
    LOG(ERROR) << ErrnoDetail("chmod " + path + " failed with error");
    return false;
  }
  return true;
}

}  // namespace

bool DirUtil::SyncDir(const std::string& dir) {
  DirPtr stream(opendir(dir.c_str()));
  if (!stream) {
    PLOG(ERROR) << "Unable to open directory: " << dir;
    return false;
  }
  // The descriptor belongs to the stream and is closed with it, so it must not be closed
  // separately.
  const int fd = dirfd(stream.get());
  if (fd < 0) {
    PLOG(ERROR) << "Could not get fd for directory: " << dir;
    return false;
  }
  if (fsync(fd) != 0) {
    PLOG(ERROR) << "Fsync error.";
    return false;
  }
  return true;
}

bool DirUtil::SyncParentDir(const std::string& path) {
  const std::string parent = GetParentDir(path);
  if (parent.empty()) {
    LOG(ERROR) << "Empty parent directory for path: " << path;
    return false;
  }
  return SyncDir(parent);
}

bool DirUtil::MkDirWithParents(const std::string& path, uint32_t mode,
                               bool remove_non_directories) {
  if (path.empty() || path[0] != '/') {
    errno = EINVAL;
    return false;
  }
  std::vector<std::string> created;
  if (MkDirWithParentsInternal(LexicallyNormal(path), mode, &created,
                               remove_non_directories)) {
    errno = 0;
    return true;
  }
  // The rollback below can change errno, while the caller is promised the error of the creation.
  const int err = errno;
  // Children go before parents, since rmdir only removes empty directories. After one failure the
  // remaining ancestors are still occupied, so the loop stops.
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    if (rmdir(it->c_str()) != 0) {
      LOG(ERROR) << ErrnoDetail("Rmdir " + *it + " failed with error");
      break;
    }
  }
  errno = err;
  return false;
}

// False can also mean that the directory was created but syncing its parent failed; a relative
// name such as "logs" has an empty parent and ends that way.
bool DirUtil::MkDirAndSync(const std::string& path, uint32_t mode) {
  if (TEMP_FAILURE_RETRY(mkdir(path.c_str(), mode)) == 0) {
    return SyncParentDir(path);
  }
  if (errno == EEXIST) return true;
  PLOG(ERROR) << "Unable to create directory: " << path;
  return false;
}

bool DirUtil::ChmodAndSync(const std::string& path, uint32_t mode) {
  if (TEMP_FAILURE_RETRY(chmod(path.c_str(), mode)) != 0) {
    PLOG(ERROR) << ErrnoDetail("chmod " + path + " failed with error");
    return false;
  }
  return SyncParentDir(path);
}

bool DirUtil::ChownAndSync(const std::string& path, uint32_t uid, uint32_t gid) {
  if (TEMP_FAILURE_RETRY(chown(path.c_str(), uid, gid)) != 0) {
    PLOG(ERROR) << "'chown' failed for " << path;
    return false;
  }
  return SyncParentDir(path);
}

bool DirUtil::ChownAndSync(const std::string& path, const std::string& user) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit, so a fallback size is used.
  if (size == -1) size = 16384;
  std::vector<char> buf(size);
  struct passwd pwd;
  struct passwd* entry = nullptr;
  errno = 0;
  const int rc = getpwnam_r(user.c_str(), &pwd, buf.data(), buf.size(), &entry);
  if (rc != 0) {
    PLOG(ERROR) << "Failed to 'chown'! 'getpwnam_r' failed for " << user;
    return false;
  }
  // getpwnam_r returns 0 with a null entry when the user does not exist, which is distinct from a
  // failed lookup.
  if (entry == nullptr) {
    PLOG(WARNING) << "No password record match for user " << user;
    return false;
  }
  return ChownAndSync(path, entry->pw_uid, entry->pw_gid);
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives the empty string without any error.
std::string DirUtil::GetParentDir(const std::string& path) {
  try {
    return fs::path(path).parent_path().string();
  } catch (const std::exception& e) {
    errno = EINVAL;
    LOG(ERROR) << e.what();
    return {};
  }
}

std::string DirUtil::GetFileName(const std::string& path) {
  try {
    return fs::path(path).filename().string();
  } catch (const std::exception& e) {
    errno = EINVAL;
    LOG(ERROR) << e.what();
    return {};
  }
}

uint64_t DirUtil::RemoveAll(const std::string& path) {
  // Passing an error_code keeps file system errors from being thrown to the caller.
  boost::system::error_code ec;
  return fs::remove_all(path, ec);
}

// Stops at the first entry other than "." and "..". When an error is returned *result is still
// true, so callers must look at the error number first.
std::pair<int, std::string> DirUtil::IsEmpty(const std::string& path,
                                             bool* result) {
  CHECK(result);
  *result = true;
  DirPtr stream(opendir(path.c_str()));
  if (!stream) {
    const int err = errno;
    return {err, "Cannot open directory " + path + " : " + strerror(err)};
  }
  // readdir returns null both at the end and on error; only an errno cleared beforehand tells the
  // two apart.
  errno = 0;
  while (const dirent* entry = readdir(stream.get())) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    *result = false;
    return {0, {}};
  }
  if (errno == 0) return {0, {}};
  const int err = errno;
  return {err, "Error reading directory " + path + " : " + strerror(err)};
}

bool DirUtil::CopyDir(const std::string& from, const std::string& to,
                      const std::string& extension, bool overwrite) {
  try {
    if (!fs::is_directory(from)) {
      LOG(WARNING) << "Invalid From Directory" << from;
      return false;
    }
    if (!fs::exists(to)) {
      LOG(WARNING) << "Invalid To Directory" << to;
      return false;
    }
  } catch (const fs::filesystem_error& e) {
    LOG(ERROR) << "Exception in check file exists : " << e.what();
    return false;
  }
  bool result = true;
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    try {
      boost::system::error_code ec;
      // status follows links, so a link to a regular file is copied too, while subdirectories are
      // skipped.
      if (!fs::is_regular_file(fs::status(entry.path(), ec))) continue;
      // The extension is compared with its dot, so ".txt" matches "a.txt" and "txt" does not.
      if (!extension.empty() && entry.path().extension().string() != extension) {
        continue;
      }
      const fs::path name = entry.path().filename();
      // Without overwrite an existing target makes copy_file throw, which counts as a failure of
      // that file.
      fs::copy_file(entry.path(), fs::path(to) / name,
                    overwrite ? fs::copy_options::overwrite_existing
                              : fs::copy_options::none);
      LOG(INFO) << "Copy File Success :" << Quoted(name.string()) << "to:" << to;
    } catch (const fs::filesystem_error& e) {
      // Caught per file, so the remaining files are still copied and the final result is false.
      LOG(ERROR) << "Error Copying File:" << Quoted(entry.path().string())
                 << "Exception:" << e.what();
      result = false;
    }
  }
  return result;
}

bool DirUtil::Exists(const std::string& path) {
  // A failed status call is not thrown and yields a non-directory status, so the answer is false.
  boost::system::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

}  // namespace velantra
