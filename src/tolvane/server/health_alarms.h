// The server's health alarms. The hang check runs on a thread of its own,
// so a stuck runner cannot hide its own hang: when the oldest outstanding
// operation has made no progress for the hang timeout it saves the
// server's "/tracez" page next to the logs and ends the process, so that
// another node can take over. The memory and data format alarms re-arm
// themselves on the event driver and the controller's runner.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "open_util/base/operation_id_issuer.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/spin_lock.h"

namespace velantra::tolvane::server {

// "%s/%s.mem_traces.%d.html" of the log directory, program and pid.
std::string TraceDumpPath(const std::string& log_dir);

class HangCheck {
 public:
  struct Params {
    // Owned by the controller, which outlives this; read under `lock`.
    const OperationIdIssuer* issuer = nullptr;
    thread::SpinLock* lock = nullptr;
    int64_t hang_timeout_secs = 1;
    // Where the trace page is fetched from: this node's HTTP port on
    // 127.0.0.1. 0: no HTTP server (memory mode), nothing is fetched.
    int32_t http_port = 0;
    std::shared_ptr<thread::EventDriver> ed;
  };

  explicit HangCheck(Params params);
  // Stops the thread; waits for a check in progress.
  ~HangCheck();

  HangCheck(const HangCheck&) = delete;
  HangCheck& operator=(const HangCheck&) = delete;

  // One check now, on the caller's thread. Does not return on a hang.
  void CheckOnce();

 private:
  void Loop();
  [[noreturn]] void LogTracesAndCrash(int64_t op_id);
  // The trace page's body, or nullopt (logged) when it cannot be had.
  std::optional<std::string> FetchTraces();

  const Params params_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// The memory check on the event driver and the data format alarm on the
// controller's runner, each muted with `muter`.
class PeriodicAlarms {
 public:
  struct Params {
    std::shared_ptr<thread::EventDriver> ed;
    std::shared_ptr<thread::ClosureRunner> runner;
    bool in_memory = false;
    // Empty: the server has no embedded client.
    std::function<bool()> has_client;
    std::function<bool()> is_master;
    // nullopt without a cluster configuration.
    std::function<std::optional<bool>()> cluster_upgrade_in_progress;
    // Queues one data format task; empty: none can be built yet.
    std::function<void()> queue_data_format_task;
  };

  explicit PeriodicAlarms(Params params);
  // Mutes and waits for a running alarm.
  ~PeriodicAlarms();

  void StartMemoryAlarm();
  // From the take-over on.
  void StartDataFormatAlarm();

  void MemoryUsageCheckerAlarm();
  void DataFormatAlarm();

  int64_t data_format_tasks_queued() const { return data_format_tasks_queued_; }

 private:
  const Params params_;
  thread::CallbackMuter muter_;
  int64_t data_format_tasks_queued_ = 0;
};

}  // namespace velantra::tolvane::server
