/*
 * Supplies the 32-byte key of the replicated log, either read from a file or computed from the
 * cluster id. LoadLogKey picks the source by flag and, for a file, resolves the path and hands it
 * to ReadLogKeyFile. CreateLogKeyFile is a separate step that loading does not take: a missing
 * file is an error, since a key made up on one server would not match the others.
 */
#include "tolvane/server/log_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gflags/gflags.h>

#include "open_util/base/acm_random.h"

DEFINE_string(tolvane_wal_key_source, "key_file",
              "Where the replicated log's encryption key comes from: \"key_file\" (a random "
              "key in the file --tolvane_wal_key_file) or \"cluster_id\" (derived from the "
              "cluster id; weak, for clusters that already use it).");
DEFINE_string(tolvane_wal_key_file, "",
              "File of the replicated log's 32-byte encryption key, the same on every server "
              "of the cluster, mode 0600; empty: wal_key in the data directory.");

namespace velantra::tolvane::server {

namespace {

std::string Errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Syncing a new file does not by itself make its directory entry durable; without this step a
// crash could lose a key already reported as created.
bool SyncParentDir(const std::string& path, std::string* error) {
  const size_t slash = path.rfind('/');
  // "/d/wal_key" gives "/d", "/wal_key" gives "/", and a bare "wal_key" gives ".".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = Errno("cannot open", dir);
    return false;
  }
  const bool ok = fsync(fd) == 0;
  if (!ok) *error = Errno("cannot sync", dir);
  close(fd);
  return ok;
}

}  // namespace

std::string LogKeyFilePath(const std::string& data_dir) {
  return !FLAGS_tolvane_wal_key_file.empty() ? FLAGS_tolvane_wal_key_file
                                             : data_dir + kLogKeyFileName;
}

std::string ClusterIdLogKey(int64_t cluster_id) {
  std::string key = std::to_string(cluster_id);
  // 1234 becomes "1234" and 28 '#' characters. The longest int64_t text has 20 characters, so this
  // pads and never cuts digits off.
  key.resize(kLogKeySize, '#');
  return key;
}

bool ReadLogKeyFile(const std::string& path, std::string* key, std::string* error) {
  // O_NOFOLLOW fails the open if the last path component is a symbolic link. The checks use fstat
  // on this descriptor, so they judge the same file that is read, even if the path is replaced
  // meanwhile.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = Errno("cannot open the log key file", path) +
             " (every server of the cluster needs the same key file)";
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    *error = Errno("cannot stat", path);
  } else if (!S_ISREG(st.st_mode)) {
    *error = "the log key file " + path + " is not a regular file";
    ok = false;
  } else if ((st.st_mode & 077) != 0) {
    *error = "the log key file " + path + " may be read or written by others; make it 0600";
    ok = false;
  } else if (st.st_size != static_cast<off_t>(kLogKeySize)) {
    *error = "the log key file " + path + " holds " + std::to_string(st.st_size) +
             " bytes, not " + std::to_string(kLogKeySize);
    ok = false;
  }
  // *key is assigned only after a full read; on failure the caller's value stays as it was.
  if (ok) {
    std::string bytes(kLogKeySize, '\0');
    const ssize_t n = pread(fd, bytes.data(), bytes.size(), 0);
    if (n != static_cast<ssize_t>(bytes.size())) {
      *error = Errno("cannot read", path);
      ok = false;
    } else {
      *key = std::move(bytes);
    }
  }
  close(fd);
  return ok;
}

bool CreateLogKeyFile(const std::string& path, std::string* error) {
  std::string bytes(kLogKeySize, '\0');
  if (!SecureRandomBytes(bytes.data(), bytes.size())) {
    *error = "no secure random bytes for the log key";
    return false;
  }
  // O_EXCL makes an existing file an error, so a key already in use is not overwritten. The mode
  // is given at creation, leaving no moment when others could open the file.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = Errno("cannot create", path);
    return false;
  }
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            fsync(fd) == 0;
  if (!ok) *error = Errno("cannot write", path);
  close(fd);
  if (!ok) {
    // A partial file left here would make the next attempt fail on O_EXCL.
    unlink(path.c_str());
    return false;
  }
  return SyncParentDir(path, error);
}

bool LoadLogKey(int64_t cluster_id, const std::string& data_dir, std::string* key,
                std::string* error) {
  if (FLAGS_tolvane_wal_key_source == kLogKeySourceClusterId) {
    *key = ClusterIdLogKey(cluster_id);
    return true;
  }
  if (FLAGS_tolvane_wal_key_source == kLogKeySourceFile) {
    return ReadLogKeyFile(LogKeyFilePath(data_dir), key, error);
  }
  *error = "unknown --tolvane_wal_key_source " + FLAGS_tolvane_wal_key_source;
  return false;
}

}  // namespace velantra::tolvane::server
