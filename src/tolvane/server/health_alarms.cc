/*
 * Runs a watchdog thread that turns a hung operation into a process exit, and two alarms that keep
 * rescheduling themselves. HangCheck sleeps on a condition variable, asks the operation issuer for
 * a hung id, and on a hit tries to save the trace page before a fatal log ends the process.
 * PeriodicAlarms posts each alarm through one shared muter, and an alarm run normally ends by
 * posting its successor. Teardown relies on that: muting stops the successors, and the wait then
 * covers a run already under way.
 */
#include "tolvane/server/health_alarms.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/memory_usage_checker.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/misc/program.h"
#include "open_util/net/http_client.h"
#include "open_util/net/http_rpc.h"
#include "open_util/net/ip6_address.h"

DECLARE_int64(tolvane_server_hang_check_interval_ms);
DECLARE_int64(tolvane_data_format_alarm_interval_ms);
DECLARE_int64(memory_usage_checker_alarm_interval_ms);

namespace velantra::tolvane::server {

namespace {

constexpr int kTraceFetchTimeoutMsecs = 10000;

std::string HangMessage(int64_t op_id, int64_t hang_timeout_secs) {
  return "An op appears to be hung in the tolvane server.  Hung op id: " +
         std::to_string(op_id) + " hang timeout (sec) " + std::to_string(hang_timeout_secs);
}

}  // namespace

std::string TraceDumpPath(const std::string& log_dir) {
  // snprintf cuts the result at 4095 characters plus the terminator, so an overlong directory
  // shortens the path instead of overrunning the buffer.
  char path[4096];
  snprintf(path, sizeof(path), "%s/%s.mem_traces.%d.html", log_dir.c_str(),
           misc::Program::ProgramName().c_str(), static_cast<int>(getpid()));
  return path;
}

HangCheck::HangCheck(Params params) : params_(std::move(params)) {
  CHECK(params_.issuer);
  CHECK(params_.lock);
  // Started last, once the checks have passed; thread_ is also the last member declared, so the
  // mutex, condition variable and stop flag exist before Loop touches them.
  thread_ = std::thread([this] { Loop(); });
}

HangCheck::~HangCheck() {
  {
    // Setting the flag under mu_ closes the gap between Loop testing it and going to sleep;
    // without the lock the notification could fall into that gap and the join would last a full
    // interval.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void HangCheck::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    // The flag is read again each round, so a changed interval applies from the next wait.
    const auto interval = std::chrono::milliseconds(FLAGS_tolvane_server_hang_check_interval_ms);
    if (cv_.wait_for(lock, interval, [this] { return stop_; })) return;
    // The check runs without mu_, so the destructor can set stop_ meanwhile. The next wait_for
    // tests the predicate before sleeping and returns at once.
    lock.unlock();
    CheckOnce();
    lock.lock();
  }
}

void HangCheck::CheckOnce() {
  int64_t op_id = -1;
  {
    // The spin lock covers the lookup only. Fetching traces can take 12 seconds, and other users
    // of the lock would spin for that long.
    thread::ScopedSpinLocker locker(params_.lock);
    op_id = params_.issuer->HungOperationId();
  }
  // Negative means nothing is hung; 0 is a valid operation id and must not be treated as none.
  if (op_id < 0) return;
  if (FLAGS_log_dir.empty()) LOG(FATAL) << HangMessage(op_id, params_.hang_timeout_secs);
  LogTracesAndCrash(op_id);
}

std::optional<std::string> HangCheck::FetchTraces() {
  if (params_.http_port <= 0 || !params_.ed) return std::nullopt;
  auto http = std::make_shared<net::HttpClient>(params_.ed, net::Ip6Address("127.0.0.1"),
                                                static_cast<uint16_t>(params_.http_port),
                                                net::HttpClient::Params());
  auto rpc = http->CreateHttpRpc();
  rpc->set_type(net::HttpRpc::kGet);
  rpc->request()->set_uri("/tracez?component=%2Ball&bucket=0");
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the completion callback, because after a timeout this function returns while the
  // callback may still run and write to the state.
  auto state = std::make_shared<State>();
  rpc->SendRequest(
      [state] {
        std::lock_guard<std::mutex> lock(state->mu);
        state->done = true;
        state->cv.notify_all();
      },
      kTraceFetchTimeoutMsecs);
  {
    // The client's own time-out ends the call; the margin covers a stuck
    // event driver, which must not keep the process alive.
    std::unique_lock<std::mutex> lock(state->mu);
    // Waits 10000 + 2000 = 12000 ms, so a working client reports its own timeout first.
    if (!state->cv.wait_for(lock, std::chrono::milliseconds(kTraceFetchTimeoutMsecs + 2000),
                            [&] { return state->done; })) {
      LOG(ERROR) << "Unable to fetch traces. Got http rpc status "
                 << static_cast<int>(net::HttpRpc::kTimeout);
      return std::nullopt;
    }
  }
  if (rpc->rpc_status() != net::HttpRpc::kResponseParsed) {
    LOG(ERROR) << "Unable to fetch traces. Got http rpc status " << rpc->rpc_status();
    return std::nullopt;
  }
  if (rpc->response()->status_code() != 200) {
    LOG(ERROR) << "Unable to fetch traces. Got http status code "
               << net::HttpRpc::Response::StatusCodeToString(rpc->response()->status_code());
    return std::nullopt;
  }
  const auto& body = rpc->response()->body_zcbuf();
  CHECK(body) << "Check failed: zcbuf ";
  return body->MakeAccessor()->FetchString(-1);
}

void HangCheck::LogTracesAndCrash(int64_t op_id) {
  LOG(ERROR) << HangMessage(op_id, params_.hang_timeout_secs) << "; saving traces";
  if (std::optional<std::string> traces = FetchTraces()) {
    const std::string path = TraceDumpPath(FLAGS_log_dir);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    PCHECK(fd >= 0) << "Check failed: fd >= 0 ";
    size_t off = 0;
    // write may accept only part of the data: if 4096 of 10000 bytes go out, the next call starts
    // at offset 4096 and asks for 5904. An empty page skips the loop and leaves an empty file.
    while (off < traces->size()) {
      const ssize_t n = write(fd, traces->data() + off, traces->size() - off);
      PCHECK(n > 0) << "Check failed: zcbuf->WriteToDescriptor(fd).first ";
      off += static_cast<size_t>(n);
    }
    close(fd);
  }
  // Outside the if, so a failed fetch costs the trace file but does not stop the process from
  // ending.
  LOG(FATAL) << HangMessage(op_id, params_.hang_timeout_secs);
}

PeriodicAlarms::PeriodicAlarms(Params params) : params_(std::move(params)) {
  CHECK(params_.ed);
  CHECK(params_.runner);
}

PeriodicAlarms::~PeriodicAlarms() {
  // Mute first: a run that is finishing may still post its successor, and only muting keeps that
  // one from touching a destroyed object.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void PeriodicAlarms::StartMemoryAlarm() {
  std::function<void()> alarm = [this] { MemoryUsageCheckerAlarm(); };
  muter_.Wrap(&alarm);
  params_.ed->Add(std::move(alarm));
}

void PeriodicAlarms::StartDataFormatAlarm() {
  std::function<void()> alarm = [this] { DataFormatAlarm(); };
  muter_.Wrap(&alarm);
  params_.runner->Add(std::move(alarm));
}

void PeriodicAlarms::MemoryUsageCheckerAlarm() {
  MemoryUsageChecker::Run(MemoryUsageChecker::Callback());
  std::function<void()> again = [this] { MemoryUsageCheckerAlarm(); };
  muter_.Wrap(&again);
  // Posted after the check has finished, so runs do not overlap and the real period is the
  // interval plus the time the check takes.
  params_.ed->Add(std::move(again), static_cast<int>(FLAGS_memory_usage_checker_alarm_interval_ms));
}

void PeriodicAlarms::DataFormatAlarm() {
  // Returning here ends the chain, since nothing is posted again. That is accepted only in memory
  // mode; elsewhere a missing client is fatal.
  if (!params_.has_client || !params_.has_client()) {
    CHECK(params_.in_memory) << "Check failed: is_in_memory_ ";
    return;
  }
  if (params_.is_master && params_.is_master() && params_.cluster_upgrade_in_progress) {
    const std::optional<bool> upgrading = params_.cluster_upgrade_in_progress();
    // An unknown upgrade state counts as a reason to hold back, just like a running upgrade. The
    // alarm is still posted again below, so the task is reconsidered after the next interval.
    if (upgrading.has_value() && !*upgrading && params_.queue_data_format_task) {
      params_.queue_data_format_task();
      ++data_format_tasks_queued_;
    }
  }
  std::function<void()> again = [this] { DataFormatAlarm(); };
  muter_.Wrap(&again);
  params_.runner->Add(std::move(again),
                      static_cast<int>(FLAGS_tolvane_data_format_alarm_interval_ms));
}

}  // namespace velantra::tolvane::server
