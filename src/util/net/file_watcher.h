// Reports changes to chosen files of one directory through inotify; the
// inotify descriptor is served by an EventDriver. Callbacks get the file
// name (relative to the directory) and the inotify event mask.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_set>

#include <gflags/gflags_declare.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"

DECLARE_int32(sleep_for_file_to_exist_secs);
DECLARE_int32(sleep_before_acting_on_inotify_event_secs);

namespace velantra::thread {
class EventDriver;
}  // namespace velantra::thread

namespace velantra::net {

class FileWatcher {
 public:
  using Callback = std::function<void(const std::string& file_name, uint32_t event_mask)>;

  FileWatcher(std::shared_ptr<thread::EventDriver> ed, std::string directory,
              const std::unordered_set<std::string>& file_names, int event_mask, Callback fn);
  ~FileWatcher();

  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Adds a callback; sets up the watch if it is not set up yet.
  void AddWatchCallback(Callback fn);

  // Blocks until 'file_path' is a regular file and passes 'check' (when
  // given), polling every sleep_for_file_to_exist_secs.
  static void WaitForFileToExist(
      const std::string& file_path, const std::shared_ptr<thread::EventDriver>& ed,
      const std::function<bool(const std::shared_ptr<ZeroCopyBuffer>&)>& check);

  // "IN_CREATE IN_MODIFY " for IN_MODIFY|IN_CREATE.
  static std::string InotifyEventToString(int event_mask);

 private:
  void SetupInotifyLocked();
  void HandleEvents(uint32_t epoll_events);

  std::shared_ptr<thread::EventDriver> ed_;
  const std::string directory_;
  const std::unordered_set<std::string> file_names_;
  const int event_mask_;
  std::list<Callback> callbacks_;
  thread::SpinLock lock_{""};
  int inotify_fd_ = -1;
  int directory_fd_ = -1;
  thread::CallbackMuter callback_muter_;
};

}  // namespace velantra::net
