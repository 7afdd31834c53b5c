/*
 * Replaces a file so that readers find either the old content or the complete new one, and stores
 * trace dumps that way. The bytes go to a temporary file beside the target, which is synced and
 * closed before being renamed over it; the order matters, because the rename publishes whatever
 * the temporary file holds. The dump functions pick a directory and pass a response body to this
 * writer.
 */
#include "open_util/misc/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/temp_file_leftovers.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/http_rpc.h"

DECLARE_string(log_dir);

namespace velantra::misc {

namespace {

// A write may take fewer bytes than offered, so the loop drops the n bytes taken and offers the
// rest.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A return of 0 sets no errno, and the caller reports errno.
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The new name is a directory entry and needs its own sync to survive a crash. "/a" gives "/", and
// "a" gives ".".
void SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view data,
                         mode_t mode) {
  // A writer killed before its rename leaves its temporary file behind.
  RemoveTempFileLeftovers(path, ".tmp.");
  std::string tmpl = path + ".tmp.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    PLOG(ERROR) << "Cannot open file " << path << " for writing";
    return false;
  }
  const std::string tmp_path(name.data());
  const TempFileLock lock(fd);
  auto fail = [&](const char* what) {
    // Saved first, since logging and close may change errno.
    const int saved = errno;
    LOG(ERROR) << what << " " << path << " (fd " << fd << "): "
               << strerror(saved) << " [" << saved << "]";
    close(fd);
    unlink(tmp_path.c_str());
    return false;
  };
  // Unlike a mode given at creation, fchmod ignores the umask.
  if (fchmod(fd, mode) != 0) return fail("Cannot set the mode of file");
  if (!WriteAll(fd, data)) return fail("Write failed on file");
  if (fsync(fd) != 0) return fail("Sync failed on file");
  // Does not go through fail, which would close the descriptor twice.
  if (close(fd) != 0) {
    PLOG(ERROR) << "Close failed on file " << path;
    unlink(tmp_path.c_str());
    return false;
  }
  if (rename(tmp_path.c_str(), path.c_str()) != 0) {
    PLOG(ERROR) << "Cannot rename " << tmp_path << " to " << path;
    unlink(tmp_path.c_str());
    return false;
  }
  SyncDirectoryOf(path);
  return true;
}

std::string DumpDirectory() {
  // A variable that is set but empty still wins over the flag.
  if (const char* dir = getenv("TEST_OUTPUT_DIR")) return dir;
  return FLAGS_log_dir;
}

bool WriteDumpFile(const std::string& dir, const std::string& file_name,
                   std::string_view body) {
  const std::string path = dir + "/" + file_name;
  LOG(INFO) << "************* Dumping traces to file " << path;
  if (!WriteFileAtomically(path, body, 0600)) return false;
  LOG(INFO) << "************* Finished dumping traces to file " << path;
  return true;
}

void InstallDumpWriter(const std::shared_ptr<net::HttpRpc>& rpc,
                       std::string file_name, const char* no_body_msg,
                       const char* no_dir_msg) {
  // The two messages are kept as pointers, so their text must outlive this function object.
  rpc->response()->set_send_func([file_name = std::move(file_name), no_body_msg,
                                  no_dir_msg](net::HttpRpc::Ptr done) {
    CHECK(done->response()->status_code() == net::HttpRpc::Response::kOk);
    CHECK(done->response()->body_zcbuf()) << no_body_msg;
    const std::string dir = DumpDirectory();
    if (dir.empty()) {
      LOG(INFO) << no_dir_msg;
      return;
    }
    WriteDumpFile(dir, file_name, done->response()->body_zcbuf()->ToString());
  });
}

}  // namespace velantra::misc
