/*
 * Holds the parts of an executor that do not depend on how it runs closures: teardown through the
 * muter, fatal defaults for delayed calls, and sampled timing. ShouldTrackEventStats picks the
 * events to time, and RecordEventStats adds their times to the sliding windows under stats_lock_.
 * GetStats reads the windows under the same lock and scales the sampled count up to an estimate
 * for all events.
 */
#include "open_util/thread/closure_runner.h"

#include <gflags/gflags.h>

#include <algorithm>

#include "open_util/base/acm_random.h"
#include "open_util/base/monotonic_time.h"
#include "open_util/base/sliding_window_stat.h"
#include "open_util/base/string_util.h"

DEFINE_bool(closure_runner_enable_stats_tracking, false,
            "If set to true, ClosureRunner will compute sliding window stats.");
DEFINE_int32(closure_runner_stats_event_sample_one_in, 10,
             "Sample one event every this number of events to track stats. Only relevant "
             "when closure_runner_enable_stats_tracking is set to true.");
DEFINE_int32(closure_runner_stats_sliding_window_secs, 60,
             "Size of the sliding window for tracking the ClosureRunner stats.");

namespace velantra::thread {

namespace {
constexpr int kStatBuckets = 60;
}  // namespace

// The header only declares this type, so the ClosureRunner constructor and destructor must be
// defined where it is complete, for unique_ptr to delete it. By default 60 seconds are split into
// 60 buckets of one second.
struct ClosureRunner::StatWindows {
  explicit StatWindows(int64_t width_usecs)
      : width_usecs(width_usecs),
        event_count(width_usecs, kStatBuckets),
        queuing_delay(width_usecs, kStatBuckets),
        exec_time(width_usecs, kStatBuckets) {}
  int64_t width_usecs;
  SlidingWindowStat event_count;
  SlidingWindowStat queuing_delay;
  SlidingWindowStat exec_time;
};

ClosureRunner::ClosureRunner(std::string name)
    : name_(std::move(name)),
      stats_(std::make_unique<StatWindows>(
          std::max(FLAGS_closure_runner_stats_sliding_window_secs, 1) * int64_t{1000000})) {}

// Muting first keeps new wrapped calls from starting once the wait is over. The muter covers the
// call that hands a closure to the runner, not closures already queued.
ClosureRunner::~ClosureRunner() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion("open_util/thread/closure_runner.h", 67);
}

// Delays are optional for a runner: one that does not override this ends the process when it is
// called.
int64_t ClosureRunner::Add(std::function<void()> closure, int delay_msecs) {
  LOG(FATAL) << "Method not implemented";
  return -1;
}

int64_t ClosureRunner::AddUnique(folly::Function<void()> closure, int delay_msecs) {
  LOG(FATAL) << "Method not implemented";
  return -1;
}

int ClosureRunner::Cancel(int64_t event_id) {
  LOG(FATAL) << "Method not implemented";
  return 0;
}

bool ClosureRunner::ShouldTrackEventStats() const {
  if (!FLAGS_closure_runner_enable_stats_tracking) return false;
  return ACMRandom::Singleton()->OneIn(FLAGS_closure_runner_stats_event_sample_one_in);
}

// All three values are stamped with the end time, so one event enters the windows together. Times
// 100, 130 and 180 give a delay of 30 and a run time of 50.
void ClosureRunner::RecordEventStats(int64_t queued_usecs, int64_t start_usecs,
                                     int64_t end_usecs) {
  ScopedSpinLocker sl(&stats_lock_);
  stats_->event_count.AddValue(1, end_usecs);
  stats_->queuing_delay.AddValue(start_usecs - queued_usecs, end_usecs);
  stats_->exec_time.AddValue(end_usecs - start_usecs, end_usecs);
}

ClosureRunner::Stats ClosureRunner::GetStats(int interval_secs) const {
  Stats stats;
  stats.name = name_.empty() ? StringPrintf("unknown_%p", static_cast<const void*>(this)) : name_;
  stats.max_threads = MaxConcurrency().first;
  stats.queue_size = static_cast<int32_t>(NumQueuedEvents());
  stats.num_executing = static_cast<int32_t>(NumExecutingEvents());

  const int64_t now = MonotonicTime::NowUsecs();
  const int64_t width = stats_->width_usecs;
  // Zero or a negative interval means the whole window, and a longer one is cut to it.
  const int64_t interval =
      interval_secs > 0 ? std::min(width, interval_secs * int64_t{1000000}) : width;
  int64_t count, delay_sum, exec_sum;
  {
    ScopedSpinLocker sl(&stats_lock_, false);
    // Places the end so that one width before it lies interval ago: with a width of 60 s and an
    // interval of 10 s, end is now plus 50 s.
    const int64_t end = now - interval + width;
    count = stats_->event_count.Get(end, -1);
    delay_sum = stats_->queuing_delay.Get(end, -1);
    exec_sum = stats_->exec_time.Get(end, -1);
  }
  // With one event in 10 sampled, a count of 30 over 60 s becomes 300 events, or 5 per second.
  stats.num_events = count * FLAGS_closure_runner_stats_event_sample_one_in;
  stats.events_per_sec = static_cast<double>(stats.num_events) / interval * 1000000.0;
  // The sums cover sampled events only, so they are divided by the unscaled count. The floor of 1
  // gives an average of 0 when nothing was recorded.
  stats.avg_queuing_delay_usecs = static_cast<double>(delay_sum) / std::max<int64_t>(count, 1);
  stats.avg_exec_time_usecs = static_cast<double>(exec_sum) / std::max<int64_t>(count, 1);
  return stats;
}

}  // namespace velantra::thread
