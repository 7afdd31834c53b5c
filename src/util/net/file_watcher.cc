/*
 * Turns inotify events on one directory into callbacks for a fixed set of file names. The first
 * callback, added by the constructor, opens the inotify descriptor and registers a handler with
 * the event driver; the handler drains the descriptor, filters by name and queues one call per
 * callback. lock_ guards the callback list and the setup, and the destructor must stop the handler
 * before it closes the descriptor. WaitForFileToExist is separate from all this and simply polls
 * the path.
 */
#include "util/net/file_watcher.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/walltime.h"
#include "open_util/thread/event_driver.h"

DEFINE_int32(sleep_for_file_to_exist_secs, 5,
             "Time to sleep in seconds while waiting for the given file to come into existence");
DEFINE_int32(sleep_before_acting_on_inotify_event_secs, 5,
             "Time to sleep in secs before acting on a file for which an inotify event was "
             "received.");

namespace velantra::net {

namespace {

// The largest event is a 16-byte header plus a 256-byte name field, 272 bytes, and 1024 * 272 =
// 278528 = 0x44000.
constexpr size_t kReadBufferBytes = 0x44000;  // 1024 events of the largest size

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The result is never null: if the file cannot be opened, for example because it vanished after
// the caller's stat, the caller gets an empty buffer and the error is only logged.
std::shared_ptr<ZeroCopyBuffer> ReadWholeFile(const std::string& path) {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    PLOG(ERROR) << "Cannot open " << path;
    return buf;
  }
  if (!buf->ReadFromDescriptor(fd, -1, 0)) PLOG(ERROR) << "Cannot read " << path;
  ::close(fd);
  return buf;
}

}  // namespace

FileWatcher::FileWatcher(std::shared_ptr<thread::EventDriver> ed, std::string directory,
                         const std::unordered_set<std::string>& file_names, int event_mask,
                         Callback fn)
    : ed_(std::move(ed)),
      directory_(std::move(directory)),
      file_names_(file_names),
      event_mask_(event_mask) {
  CHECK(fn);
  AddWatchCallback(std::move(fn));
}

FileWatcher::~FileWatcher() {
  LOG(INFO) << "Stopping inotify on directory " << directory_;
  // The handler holds a bare `this` and reads inotify_fd_, so it is muted and waited for before
  // the descriptor is unregistered and closed.
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  if (inotify_fd_ >= 0) {
    ed_->UnregisterDescriptor(inotify_fd_);
    while (::close(inotify_fd_) != 0 && errno == EINTR) {
    }
    inotify_fd_ = -1;
    // This is a watch descriptor, not a file descriptor: closing the inotify descriptor already
    // removed the watch, so it needs no close of its own.
    directory_fd_ = -1;
  }
}

void FileWatcher::AddWatchCallback(Callback fn) {
  thread::ScopedSpinLocker locker(&lock_);
  callbacks_.push_back(std::move(fn));
  if (callbacks_.size() >= 2) {
    LOG(INFO) << "Number of callbacks sharing the watcher: " << callbacks_.size();
  }
  if (inotify_fd_ < 0) SetupInotifyLocked();
}

void FileWatcher::SetupInotifyLocked() {
  LOG(INFO) << "Starting inotify on directory " << directory_;
  // Non-blocking mode is required because HandleEvents reads until EWOULDBLOCK; a blocking read
  // would hang there with lock_ held. The caller holds lock_ here too.
  inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  PCHECK(inotify_fd_ >= 0) << "Failed to initialize inotify with error code: " << errno;
  directory_fd_ = inotify_add_watch(inotify_fd_, directory_.c_str(), event_mask_);
  if (directory_fd_ < 0) {
    // A missing directory is not fatal, but no handler is registered, so the watcher reports
    // nothing even if the directory is created later. Other errors end the process in the PCHECK
    // below.
    if (errno == ENOENT) {
      LOG(INFO) << "Directory " << directory_ << " not found.";
      return;
    }
    PCHECK(directory_fd_ >= 0) << "Failed to start watch on " << directory_
                               << " with error code: " << errno;
  }
  std::function<void(uint32_t)> handler = [this](uint32_t events) { HandleEvents(events); };
  // Wrapping has to come before registration, since the destructor can only stop a handler that
  // goes through the muter.
  callback_muter_.Wrap(&handler);
  ed_->RegisterDescriptor(inotify_fd_, EPOLLIN, std::move(handler));
}

void FileWatcher::HandleEvents(uint32_t /*epoll_events*/) {
  thread::ScopedSpinLocker locker(&lock_);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kReadBufferBytes]);
  if (!buf) return;
  for (;;) {
    const ssize_t n = ::read(inotify_fd_, buf.get(), kReadBufferBytes);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      PCHECK(errno == EWOULDBLOCK) << "errno == EWOULDBLOCK";
      return;
    }
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf.get() + off);
      // Advancing before the filters lets each `continue` below move on to the next event.
      off += sizeof(inotify_event) + ev->len;
      if (ev->len == 0) continue;
      // The kernel pads the name with zero bytes: "watched" arrives with len 16 and must be cut to
      // 7 characters to match the set.
      const std::string name(ev->name, strnlen(ev->name, ev->len));
      if (file_names_.count(name) == 0) continue;
      const uint32_t mask = ev->mask;
      LOG(INFO) << "Event " << InotifyEventToString(mask) << " found on file '" << name
                << "'.";
      for (const auto& cb : callbacks_) {
        // The call is queued on the locker instead of being made here under lock_. The lambda
        // copies the callback, name and mask, so it needs neither the read buffer nor the list
        // later.
        locker.RegisterReleaseOrDestructionCallback([cb, name, mask] { cb(name, mask); });
      }
    }
    // Keep draining: the descriptor is armed one-shot.
  }
}

std::string FileWatcher::InotifyEventToString(int event_mask) {
  static const std::pair<uint32_t, const char*> kNames[] = {
      {IN_ACCESS, "IN_ACCESS"},         {IN_ATTRIB, "IN_ATTRIB"},
      {IN_CLOSE_NOWRITE, "IN_CLOSE_NOWRITE"}, {IN_CLOSE_WRITE, "IN_CLOSE_WRITE"},
      {IN_CREATE, "IN_CREATE"},         {IN_DELETE, "IN_DELETE"},
      {IN_DELETE_SELF, "IN_DELETE_SELF"}, {IN_IGNORED, "IN_IGNORED"},
      {IN_ISDIR, "IN_ISDIR"},           {IN_MODIFY, "IN_MODIFY"},
      {IN_MOVE_SELF, "IN_MOVE_SELF"},   {IN_MOVED_FROM, "IN_MOVED_FROM"},
      {IN_MOVED_TO, "IN_MOVED_TO"},     {IN_OPEN, "IN_OPEN"},
      {IN_Q_OVERFLOW, "IN_Q_OVERFLOW"}, {IN_UNMOUNT, "IN_UNMOUNT"},
  };
  // Names come out in table order, not bit order, each followed by a space; bits not in the table
  // are dropped and a zero mask gives an empty string.
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (static_cast<uint32_t>(event_mask) & bit) {
      out += name;
      out += ' ';
    }
  }
  return out;
}

void FileWatcher::WaitForFileToExist(
    const std::string& file_path, const std::shared_ptr<thread::EventDriver>& /*ed*/,
    const std::function<bool(const std::shared_ptr<ZeroCopyBuffer>&)>& check) {
  const std::string tag = "[WaitForFileToExist] ";
  LOG(WARNING) << tag << "Will WAIT until the desired file is present at: " << file_path;
  for (;;) {
    while (!IsRegularFile(file_path)) {
      // The cast keeps the product in 64 bits: 3000000 seconds would be 3000000000 ms, more than
      // an int32 holds.
      WallTime::SleepMsecs(static_cast<int64_t>(FLAGS_sleep_for_file_to_exist_secs) * 1000);
    }
    LOG(INFO) << tag << "A file found at: " << file_path;
    if (!check) {
      LOG(WARNING) << tag << "WAIT over. No callback to perform any sanity checks over file "
                   << "contents";
      return;
    }
    // `check` must cope with an empty buffer, because the file can disappear between the stat and
    // the open. After a rejection the outer loop starts over with the existence test.
    if (check(ReadWholeFile(file_path))) {
      LOG(INFO) << tag << "WAIT over. File passing sanity check: " << file_path;
      return;
    }
    LOG(ERROR) << tag << "WAIT continues. File FAILED sanity check: " << file_path;
    WallTime::SleepMsecs(static_cast<int64_t>(FLAGS_sleep_for_file_to_exist_secs) * 1000);
  }
}

}  // namespace velantra::net
