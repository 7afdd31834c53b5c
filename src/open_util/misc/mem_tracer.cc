/*
 * Records timed messages for single operations and keeps finished traces in memory for listing,
 * averaging and export. A tracer looks up its Component in the process-wide GlobalTraceStore, and
 * Start enters it there as a plain pointer. Messages are stored as callbacks and turned into text
 * only when a trace is read. Finish moves the trace, now shared, into a latency bucket and, on
 * error, into the error bucket as well. Start must come before Finish. A started tracer destroyed
 * without Finish passes its state to a substitute that is filed as an error.
 */
#include "open_util/misc/mem_tracer.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/misc/mem_tracer_store.h"

DEFINE_int32(mem_tracer_num_traces_per_bucket, 100,
             "Number of finished traces kept per latency bucket.");
DEFINE_int32(mem_tracer_max_retained_traces_per_bucket, 100,
             "Bound of the traces retained per bucket beyond the finished "
             "ones.");
DEFINE_int32(mem_tracer_num_trace_msgs_per_tracer, 500,
             "Default number of messages kept per trace.");
DEFINE_bool(mem_tracer_enabled, true,
            "Whether operation tracing is enabled. Read when a tracer is "
            "made, so set it at start-up only.");
DEFINE_bool(mem_tracer_histograms_enabled, true,
            "Whether latency histograms of traces are kept.");
DEFINE_bool(mem_tracer_enable_metrics_export, true,
            "Whether trace latency histograms are exported as metrics.");
DEFINE_bool(mem_tracer_print_full_timestamp, true,
            "Whether trace lines show the time of day besides the delta.");
DEFINE_bool(mem_tracer_enable_trace_id, true,
            "Whether the trace_id attribute indexes traces.");
DEFINE_bool(mem_tracer_enable_retention_based_on_trace_id, false,
            "Keep evicted traces while a running trace shares their trace "
            "id.");
DEFINE_int32(mem_tracer_num_chars_per_trace_message, 500,
             "Default limit of characters per rendered trace message; -1 "
             "disables the limit.");
DEFINE_bool(mem_tracer_enforce_char_limit_dcheck, false,
            "Unused; kept for command-line compatibility.");
DEFINE_bool(mem_tracer_dump_error_traces, false,
            "Whether the failure dump also writes the error traces.");

namespace velantra::misc {

std::atomic<int64_t> MemTracer::hung_op_trace_id_{-1};

namespace {

// Upper bounds in milliseconds. The Component constructor adds an open-ended bucket, so these five
// bounds give six buckets.
const std::vector<int64_t> kDefaultBoundsMs = {1, 10, 100, 1000, 10000};
const std::vector<int64_t> kHistogramBoundsUsecs = {
    1000, 2000, 5000, 10000, 20000, 50000, 100000, 500000, 1000000, 10000000};
// The 30 s window is cut into 60 intervals, so old samples drop out in steps of half a second.
// AddHistogramsToProto relies on the 30 s length for its 5 s view.
constexpr int64_t kHistogramWindowUsecs = 30000000;
constexpr int32_t kHistogramIntervals = 60;

void AppendLocalTime(int64_t usecs, const char* fmt, std::string* out) {
  const time_t secs = static_cast<time_t>(usecs / 1000000);
  struct tm tm_time;
  localtime_r(&secs, &tm_time);
  char tmpbuf[100];
  // strftime returns 0 when the result does not fit the buffer, whose content is then undefined,
  // so it must not be appended.
  CHECK(strftime(tmpbuf, sizeof(tmpbuf), fmt, &tm_time) != 0U)
      << "strftime(tmpbuf, sizeof(tmpbuf), fmt, &tm_time) != 0U";
  out->append(tmpbuf);
}

// Picks the shortest form that fits: 61500000 us gives m = 1, s = 1, us = 500000 and prints as
// 1:01.500000. The field widths in the forms below one hour add up to the same total, so the times
// line up in a column.
void AppendDelta(int64_t d, bool full, std::string* out) {
  const long us = d % 1000000;
  const long s = (d / 1000000) % 60;
  const long m = (d / 60000000) % 60;
  if (d <= 999999) {
    StringPrintf(out, full ? "%19ld " : "+%25ld ", us);
  } else if (d <= 59999999) {
    StringPrintf(out, full ? "%12ld.%06ld " : "+%18ld.%06ld ", s, us);
  } else if (d <= 3599999999L) {
    StringPrintf(out, full ? "%9ld:%02ld.%06ld " : "+%15ld:%02ld.%06ld ", m, s,
                 us);
  } else {
    StringPrintf(out, "+%12ld:%02d:%02d.%06ld ", d / 3600000000L,
                 static_cast<int>(m), static_cast<int>(s), us);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// MemTracer.

MemTracer::Ptr MemTracer::CreatePtr(const std::string& component_name,
                                    bool muted, bool export_metrics,
                                    uint64_t max_messages,
                                    int32_t chars_per_message) {
  // A muted tracer has no state_, and without it calls do nothing, so all muted callers can share
  // one instance.
  if (muted) {
    static const Ptr muted_tracer =
        std::make_shared<MemTracer>(kDefaultComponentName, true, false, 0, -1);
    return muted_tracer;
  }
  return std::make_shared<MemTracer>(component_name, false, export_metrics,
                                     max_messages, chars_per_message);
}

MemTracer::MemTracer(const std::string& component_name, bool muted,
                     bool export_metrics, uint64_t max_messages,
                     int32_t chars_per_message) {
  // A null state_ is what "off" means in the rest of the class: methods test it first and return.
  // The flag is read here only, so changing it later does not affect tracers that exist.
  if (!FLAGS_mem_tracer_enabled || muted) return;
  state_ = std::make_shared<State>();
  state_->max_messages = max_messages;
  state_->chars_per_message = chars_per_message;
  // Held as a plain pointer: components stay in the store once made, so it remains valid for the
  // life of the tracer.
  state_->component = GetComponent(component_name, true, export_metrics);
}

// Used for the substitute of an aborted trace. It takes over the original start time, so the
// latency covers the whole operation.
MemTracer::MemTracer(int64_t start_usecs, std::shared_ptr<State> state)
    : start_usecs_(start_usecs), state_(std::move(state)) {}

// Three cases. A trace started but not finished is filed as aborted. One that never started may
// still be in the trace id index through SetAttr and must leave it, as the index holds plain
// pointers. A finished one was already taken out by Finish.
MemTracer::~MemTracer() {
  if (!state_) return;
  thread::ScopedSpinLocker sl(&sl_);
  if (start_usecs_.load() >= 1 && !FinishedLocked()) {
    PrematureFinishLocked();
  } else if (!FinishedLocked()) {
    state_->component->EraseActiveTraceId(this, state_->trace_id);
  }
}

// Files the messages of a dying tracer under a new one, because the old object can no longer be
// shared. The old pointer leaves the indexes first, while state_ still provides the trace id.
// After the move this tracer has no state, and ToString reports it as prematurely aborted.
void MemTracer::PrematureFinishLocked() {
  // Copied out because state_ is moved away two steps below.
  Component* const component = state_->component;
  component->EraseActiveTracer(this, state_->trace_id);
  auto next = std::make_shared<MemTracer>(start_usecs_.load(), std::move(state_));
  component->Start(next.get());
  next->Print(0, "Premature abort");
  // Filing it as an error puts it in the error bucket and keeps its latency out of the histograms.
  // The buckets then hold the only lasting references.
  next->Finish(true);
}

void MemTracer::Start(const std::string& label) {
  if (!state_) return;
  // Time and label are set before the component learns of the tracer, because a listing may read
  // both as soon as it is registered.
  start_usecs_.store(WallTime::NowUsecs());
  state_->label = label;
  state_->component->Start(this);
}

void MemTracer::Finish(bool error) {
  if (!state_) return;
  {
    // The lock is dropped before the component is called: Component::Finish reads finish_usecs()
    // and trace_id(), which take the same lock. Once the time is set, new messages are refused.
    thread::ScopedSpinLocker sl(&sl_);
    finish_usecs_ = WallTime::NowUsecs();
  }
  // Needs a tracer owned by a shared_ptr, as CreatePtr makes. A second Finish fails the CHECK in
  // EraseActiveTracer, since the active entry is gone by then.
  state_->component->Finish(shared_from_this(), error);
}

bool MemTracer::finished() const {
  thread::ScopedSpinLocker sl(&sl_, false);
  return FinishedLocked();
}

int64_t MemTracer::finish_usecs() const {
  thread::ScopedSpinLocker sl(&sl_, false);
  return finish_usecs_;
}

int64_t MemTracer::trace_id() const {
  if (!state_) return -1;
  thread::ScopedSpinLocker sl(&sl_, false);
  return state_->trace_id;
}

bool MemTracer::should_retain() const {
  if (!state_) return false;
  thread::ScopedSpinLocker sl(&sl_, false);
  return state_->should_retain;
}

// Returns -1 when tracing is off, which is below verbosity 0, so even the most basic message is
// filtered out.
int32_t MemTracer::DesiredVerbosity() const {
  return state_ ? state_->component->DesiredVerbosity() : -1;
}

int64_t MemTracer::GenerateFixedMsgCb(int64_t msg_usecs, int64_t prev_usecs,
                                      const std::string& text, std::string* out,
                                      const std::shared_ptr<Stats>& stats,
                                      bool html, int32_t chars) {
  // Must come before any use of out: when averages are computed, CalcAvg passes a null out and
  // wants no text.
  if (stats) return GenerateAvgCb(text, msg_usecs, prev_usecs, stats);
  if (html) out->append("<tr><td>");
  TimeStr(msg_usecs, prev_usecs, out, html);
  if (html) out->append("</td><td>");
  // Marks where the text begins, so the character limit applies to the message and not to the time
  // in front of it.
  const int64_t start = static_cast<int64_t>(out->size());
  out->append(text);
  MaybeTruncateTraceMsg(out, chars, start);
  out->append(html ? "</td></tr>\n" : "\n");
  // The returned time becomes prev for the next callback, which is how each line shows the gap
  // since the one before it.
  return msg_usecs;
}

int64_t MemTracer::GenerateAvgCb(const std::string& tag, int64_t msg_usecs,
                                 int64_t prev_usecs,
                                 const std::shared_ptr<Stats>& stats) {
  // Charges the step with the time since the previous message: messages at 100 us and 250 us give
  // the second one 150 us.
  stats->AddEntry(tag, msg_usecs - prev_usecs);
  return msg_usecs;
}

void MemTracer::AddFixedMsg(int32_t verbosity, std::string text, bool quiet) {
  // Filters before reading the clock or building a callback, so suppressed messages cost little.
  if (!state_ || DesiredVerbosity() < verbosity) return;
  const int64_t now = WallTime::NowUsecs();
  const int32_t chars = state_->chars_per_message;
  AddTraceMsgCb(
      verbosity,
      [now, chars, text = std::move(text)](std::string* out, int64_t prev,
                                           const std::shared_ptr<Stats>& stats,
                                           bool html) {
        return GenerateFixedMsgCb(now, prev, text, out, stats, html, chars);
      },
      quiet);
}

void MemTracer::Print(int32_t verbosity, std::string text) {
  AddFixedMsg(verbosity, std::move(text), false);
}

// Differs from Print only after the trace has finished: Print then writes the message to the log,
// while this drops it silently.
void MemTracer::MaybePrintf(int32_t verbosity, std::string text) {
  AddFixedMsg(verbosity, std::move(text), true);
}

// Does not look at the verbosity; AddFixedMsg has filtered by it, and a caller that passes its own
// callback has to do so itself.
void MemTracer::AddTraceMsgCb(int32_t /*verbosity*/, MsgCb cb, bool quiet) {
  thread::ScopedSpinLocker sl(&sl_);
  if (!state_ || FinishedLocked()) {
    if (quiet || !state_) return;
    // What the log line needs is copied under the lock, which is then released so that rendering
    // and logging do not run while holding a spin lock.
    const std::string label = state_->label;
    const int64_t start = start_usecs_.load();
    sl.Unlock();
    std::string line;
    cb(&line, start, nullptr, false);
    LOG(INFO) << "Can't add trace to a finished mem tracer object with label "
              << label << "\nNew trace msg: " << line;
    return;
  }
  const uint64_t max = state_->max_messages;
  // The first half of the limit goes to head and the rest to tail. With 500 messages allowed, the
  // first 250 are kept for good and tail holds up to 250 more. An odd limit such as 5 splits into
  // 2 and 3.
  const uint64_t head_cap = max / 2;
  if (state_->head.size() < head_cap) {
    state_->head.push_back(std::move(cb));
  } else if (state_->tail.size() < max - head_cap) {
    state_->tail.push_back(std::move(cb));
  } else {
    // When both are full, auto_scroll drops the oldest message of tail, so a long trace keeps its
    // beginning and its latest part and loses the middle. Without auto_scroll the new message is
    // dropped instead.
    state_->overflowed = true;
    // A limit of 0 leaves no room at all.
    if (state_->auto_scroll && !state_->tail.empty()) {
      state_->tail.pop_front();
      state_->tail.push_back(std::move(cb));
    }
  }
}

void MemTracer::SetAttr(const std::string& key, const std::string& value) {
  if (!state_) return;
  thread::ScopedSpinLocker sl(&sl_);
  // This key also files the trace under a number so that related traces can be found together;
  // other keys are only stored as text.
  if (FLAGS_mem_tracer_enable_trace_id && key == "trace_id") {
    int64_t id = 0;
    // The converted value is used even when the text is not a clean number.
    ToInteger<int64_t>(value.c_str(), &id, 10);
    // The running-trace index holds plain pointers: take the trace out of
    // the index of its earlier id, and index only traces still running.
    const int64_t old_id = state_->trace_id;
    state_->trace_id = id;
    if (!FinishedLocked()) {
      // Going from id 7 to id 9 takes the tracer out of the set of 7 and adds it to that of 9.
      // Setting the same id again only repeats the insert, which a set ignores. This runs with sl_
      // held, so the lock order is tracer first, then index.
      if (old_id >= 0 && old_id != id) {
        state_->component->EraseActiveTraceId(this, old_id);
      }
      state_->component->InsertTracer(shared_from_this(), id);
    }
  }
  state_->attributes[key] = value;
}

void MemTracer::SetAnchorLink(const std::string& name) {
  if (!state_) return;
  thread::ScopedSpinLocker sl(&sl_);
  state_->anchor_link = name;
}

void MemTracer::SetShouldRetainTrace(bool retain) {
  if (!state_) return;
  thread::ScopedSpinLocker sl(&sl_);
  state_->should_retain = retain;
}

std::string MemTracer::AttrStr() const {
  // The caller must hold sl_, since SetAttr changes the attributes under it.
  CHECK(sl_.IsAcquired());
  std::string out;
  if (!state_) return out;
  for (const auto& [k, v] : state_->attributes) {
    StringPrintf(&out, " %s=%s", k.c_str(), v.c_str());
  }
  return out;
}

void MemTracer::SetHungOpTraceId(int64_t id) { hung_op_trace_id_.store(id); }

std::string MemTracer::label() const {
  return state_ ? state_->label : std::string();
}

std::string MemTracer::ComponentName() const {
  return state_ ? state_->component->name() : std::string(kDefaultComponentName);
}

void MemTracer::MaybeTruncateTraceMsg(std::string* s, int32_t limit,
                                      int64_t start) {
  const int64_t len = static_cast<int64_t>(s->size()) - start;
  // Cuts to the limit less the length of the hint, then adds the hint. A limit of -1, or one no
  // longer than the hint, never passes the second test and leaves the text whole.
  if (len > limit && limit > kTruncateTraceMsgHintLength) {
    s->resize(static_cast<size_t>(start + limit - kTruncateTraceMsgHintLength));
    s->append(kTruncateTraceMsgHintFormat);
  }
}

void MemTracer::TimeStr(int64_t usecs, int64_t prev_usecs, std::string* out,
                        bool html) {
  // A negative prev_usecs marks the first line of a trace, which has no delta and shows the full
  // date instead.
  if (prev_usecs < 0) {
    AppendLocalTime(usecs, "%Y/%m/%d %T", out);
    StringPrintf(out, ".%06ld ", static_cast<long>(usecs % 1000000));
    if (FLAGS_mem_tracer_print_full_timestamp) out->append(10, ' ');
    return;
  }
  const int64_t d = usecs - prev_usecs;
  if (!FLAGS_mem_tracer_print_full_timestamp) {
    AppendDelta(d, false, out);
    return;
  }
  out->append("+");
  AppendLocalTime(usecs, "%T", out);
  StringPrintf(out, ".%06ld ", static_cast<long>(usecs % 1000000));
  // In HTML the delta gets a table cell of its own, so the first line, which has no delta, needs
  // an empty cell in AddHeader to match.
  if (html) out->append("</td><td align=\"right\">");
  AppendDelta(d, true, out);
}

// Runs with sl_ held, as AttrStr checks. In HTML it closes the tags that ToString or SummaryString
// opened and opens the table that AddFooter closes, so the three have to be changed together.
void MemTracer::AddHeader(std::string* out, int64_t start_usecs,
                          bool html) const {
  StringPrintf(out, "%s", state_->label.c_str());
  if (html && !state_->anchor_link.empty()) {
    StringPrintf(out, "<a name=\"%s\"></a>", state_->anchor_link.c_str());
  }
  // A running trace shows the time it has taken so far, so its latency differs each time it is
  // rendered.
  const int64_t end = FinishedLocked() ? finish_usecs_ : WallTime::NowUsecs();
  StringPrintf(out, " Latency=%s",
               WallTime::UsecsToReadableString(end - start_usecs, true, false,
                                               false, INT_MIN, false)
                   .c_str());
  StringPrintf(out, "%s\n", AttrStr().c_str());
  if (html) {
    out->append("</b></pre>");
    out->append("<table class=\"memtracer_table\">");
    out->append("<tr><td>");
    TimeStr(start_usecs, -1, out, true);
    out->append("</td><td></td><td>");
    out->append("Start\n");
    out->append("</td></tr>\n");
  } else {
    TimeStr(start_usecs, -1, out, false);
    out->append("Start\n");
  }
}

void MemTracer::AddFooter(std::string* out, int64_t prev_usecs,
                          bool html) const {
  const bool finished = FinishedLocked();
  // Takes the same end time as the header for a finished trace; for a running one the last delta
  // is the time since its latest message.
  const int64_t t = finished ? finish_usecs_ : WallTime::NowUsecs();
  if (html) out->append("<tr><td>");
  TimeStr(t, prev_usecs, out, html);
  if (html) out->append("</td><td>");
  out->append(finished ? "Finish" : "--active--");
  if (html) {
    out->append("</td></tr>\n");
    out->append("\n</table><!-- memtracer_table end -->\n");
  }
}

void MemTracer::ToString(std::string* out, bool html) const {
  if (html) out->append("<pre><b>");
  // state_ is tested under the lock because an aborting tracer moves it out under the same lock.
  // The message callbacks run under it too, so they must not call locking methods of this tracer.
  thread::ScopedSpinLocker sl(&sl_);
  if (!state_) {
    out->append("Prematurely aborted");
    if (html) out->append("</b></pre>");
    return;
  }
  const int64_t start = start_usecs_.load();
  AddHeader(out, start, html);
  int64_t prev = start;
  for (const auto& cb : state_->head) prev = cb(out, prev, nullptr, html);
  // Printed between head and tail, where the missing messages would be. The first delta after it
  // spans the gap, because prev still holds the time of the last head message.
  if (state_->overflowed) {
    if (html) out->append("<tr><td colspan=\"3\">");
    StringPrintf(out,
                 "                           ***MemTracer Overflow*** "
                 "auto_scroll=%d\n",
                 state_->auto_scroll ? 1 : 0);
    if (html) out->append("</td></tr>\n");
  }
  for (const auto& cb : state_->tail) prev = cb(out, prev, nullptr, html);
  AddFooter(out, prev, html);
}

std::string MemTracer::ToString(bool html) const {
  std::string out;
  ToString(&out, html);
  return out;
}

std::string MemTracer::SummaryString(uint64_t first_count, uint64_t last_count,
                                     bool html) const {
  std::string out;
  if (html) out.append("<pre><b>");
  thread::ScopedSpinLocker sl(&sl_);
  if (!state_) {
    out.append("Prematurely aborted");
    if (html) out.append("</b></pre>");
    return out;
  }
  std::vector<const MsgCb*> msgs;
  for (const auto& cb : state_->head) msgs.push_back(&cb);
  for (const auto& cb : state_->tail) msgs.push_back(&cb);
  const uint64_t n = msgs.size();
  // The last part is cut so that it never overlaps the first. With 10 messages, 3 first and 4
  // last, indexes 0 to 2 and 6 to 9 are shown. With 5 messages the last part shrinks to 2 and
  // nothing is skipped.
  const uint64_t f = std::min(first_count, n);
  const uint64_t l = std::min(last_count, n - f);
  const int64_t start = start_usecs_.load();
  AddHeader(&out, start, html);
  int64_t prev = start;
  for (uint64_t i = 0; i < f; ++i) prev = (*msgs[i])(&out, prev, nullptr, html);
  if (f + l < n) {
    if (html) out.append("</td><td>");
    out.append("--skipped--\n");
    if (html) out.append("</td></tr>\n");
  }
  const uint64_t first_last = n - l;
  if (l > 0 && first_last > f) {
    // Only to learn the time of the message before the last ones.
    std::string scratch;
    // With the 10 messages above, this renders index 5 into a string that is thrown away. Index 6
    // then shows the gap since its true predecessor and not since index 2.
    prev = (*msgs[first_last - 1])(&scratch, prev, nullptr, false);
  }
  for (uint64_t i = first_last; i < n; ++i) {
    prev = (*msgs[i])(&out, prev, nullptr, html);
  }
  AddFooter(&out, prev, html);
  return out;
}

void MemTracer::CalcAvg(const std::shared_ptr<Stats>& overall,
                        const std::shared_ptr<StatsMap>& per_label) const {
  if (!state_) return;
  thread::ScopedSpinLocker sl(&sl_);
  const int64_t start = start_usecs_.load();
  // Adds the whole latency under the label to overall, while the steps go to the label's own
  // Stats. It counts on finish_usecs_ being set, which holds for the traces in buckets.
  overall->AddEntry(state_->label, finish_usecs_ - start);
  auto& stats = (*per_label)[state_->label];
  if (!stats) stats = std::make_shared<Stats>();
  // Each trace walks its steps from the beginning, so the insertion point left by the previous
  // trace must be forgotten first.
  stats->ClearLast();
  int64_t prev = start;
  // Passes no output string, so a callback has to check stats before it writes text, as
  // GenerateFixedMsgCb does.
  for (const auto& cb : state_->head) prev = cb(nullptr, prev, stats, false);
  for (const auto& cb : state_->tail) prev = cb(nullptr, prev, stats, false);
}

bool MemTracerSortByStartTS(const MemTracer::Ptr& a, const MemTracer::Ptr& b) {
  const int64_t sa = a->start_usecs();
  const int64_t sb = b->start_usecs();
  if (sa != sb) return sa < sb;
  // Breaks ties by address so that traces started in the same microsecond still have a fixed order
  // between them.
  return a.get() < b.get();
}

// ---------------------------------------------------------------------------
// Stats.

void MemTracer::Stats::AddEntry(const std::string& tag, int64_t latency_usecs) {
  // Entries form a list in the order of the steps, with the map for fast lookup. A known tag only
  // adds to its sums and becomes the insertion point for what follows.
  auto it = entries_.find(tag);
  if (it != entries_.end()) {
    it->second->count += 1;
    it->second->total_latency_usecs += latency_usecs;
    last_ = it->second;
    return;
  }
  auto entry = std::make_shared<AvgStatsEntry>();
  entry->tag = tag;
  entry->count = 1;
  entry->total_latency_usecs = latency_usecs;
  // A new tag goes right after the step seen last. If one trace had A, C and the next has A, B, C,
  // then B is linked after A and the list reads A, B, C.
  if (last_) {
    entry->next = last_->next;
    last_->next = entry;
  } else {
    // With no previous step in this trace, the new tag becomes the head of the list.
    entry->next = head_;
    head_ = entry;
  }
  entries_.emplace(tag, entry);
  last_ = entry;
}

// ---------------------------------------------------------------------------
// GlobalTraceStore and the static store operations.

GlobalTraceStore* GlobalTraceStore::Singleton() {
  // Built on first use and never deleted, so tracers that end during process exit still find it.
  // InstallTracezHook runs inside this initialisation and must not call Singleton() itself, as
  // re-entering a static's initialiser is undefined.
  static GlobalTraceStore* const store = [] {
    auto* s = new GlobalTraceStore();
    InstallTracezHook();
    return s;
  }();
  return store;
}

GlobalTraceStore::GlobalTraceStore() : tags_(5) {}

// The first creation wins: for a name that exists, the bounds, verbosity and export choice passed
// here are ignored, out gets the existing component and the result is false.
bool GlobalTraceStore::CreateComponent(const std::string& name,
                                       const std::vector<int64_t>& bounds,
                                       int32_t* verbosity,
                                       MemTracer::Component** out,
                                       bool export_metrics) {
  thread::ScopedSpinLocker sl(&lock_);
  auto it = components_.find(name);
  if (it != components_.end()) {
    *out = it->second.get();
    return false;
  }
  auto component = std::make_shared<MemTracer::Component>(name, bounds,
                                                          verbosity,
                                                          export_metrics);
  *out = component.get();
  components_.emplace(name, std::move(component));
  component_names_.insert(name);
  return true;
}

MemTracer::Component* GlobalTraceStore::GetComponent(const std::string& name,
                                                     bool create_if_missing,
                                                     bool export_metrics) {
  {
    // The common case needs only this lookup. The block ends the lock before CreateComponent takes
    // it again.
    thread::ScopedSpinLocker sl(&lock_, false);
    auto it = components_.find(name);
    if (it != components_.end()) return it->second.get();
    if (!create_if_missing) return nullptr;
  }
  MemTracer::Component* out = nullptr;
  // Another thread may have created the component since the lookup. CreateComponent looks again
  // under its lock and returns the existing one through out, so both threads get the same pointer
  // and the result can be ignored.
  CreateComponent(name, kDefaultBoundsMs, nullptr, &out, export_metrics);
  return out;
}

// The caller must hold the store's lock. Names given to SetComponentOrder come first, skipping
// those that have no component yet, and then the remaining ones. With order b, x and components a,
// b, c, b leads and x is left out.
std::vector<std::pair<std::string, std::shared_ptr<MemTracer::Component>>>
GlobalTraceStore::GetOrderedComponentsLocked() {
  std::vector<std::pair<std::string, std::shared_ptr<MemTracer::Component>>>
      result;
  for (const auto& name : component_order_) {
    auto it = components_.find(name);
    if (it != components_.end()) result.emplace_back(name, it->second);
  }
  for (const auto& name : component_names_) {
    if (ordered_names_.count(name)) continue;
    result.emplace_back(name, components_.at(name));
  }
  return result;
}

MemTracerProto GlobalTraceStore::GenerateProto() {
  MemTracerProto proto;
  thread::ScopedSpinLocker sl(&lock_, false);
  for (auto& [name, component] : GetOrderedComponentsLocked()) {
    component->AddHistogramsToProto(&proto);
  }
  return proto;
}

MemTracer::Component* MemTracer::GetComponent(const std::string& name,
                                              bool create_if_missing,
                                              bool export_metrics) {
  return GlobalTraceStore::Singleton()->GetComponent(name, create_if_missing,
                                                     export_metrics);
}

bool MemTracer::CreateComponent(const std::string& name,
                                const std::vector<int64_t>& latency_bounds_ms,
                                int32_t* verbosity, bool must_be_new,
                                bool export_metrics) {
  Component* out = nullptr;
  const bool ret = GlobalTraceStore::Singleton()->CreateComponent(
      name, latency_bounds_ms, verbosity, &out, export_metrics);
  // For callers that rely on their own bounds or verbosity pointer, which an existing component
  // would have ignored.
  if (must_be_new) CHECK(ret);
  return ret;
}

void MemTracer::SetComponentOrder(const std::vector<std::string>& names) {
  GlobalTraceStore* store = GlobalTraceStore::Singleton();
  thread::ScopedSpinLocker sl(store->lock());
  for (const auto& name : names) {
    // A repeated name keeps its first position, and later calls add to the order rather than
    // replace it. The components need not exist yet.
    if (store->ordered_names_.insert(name).second) {
      store->component_order_.push_back(name);
    }
  }
}

std::vector<std::string> MemTracer::ParseComponentNames(
    const std::string& list) {
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  for (auto& piece : Split(list, ",", true, true)) {
    // Repeats are dropped and the first position is kept, so "a,b,a" gives a, b. The name that
    // stands for all components overrides the rest wherever it appears in the list.
    if (!seen.insert(piece).second) continue;
    if (piece == Component::kAllComponentsName) {
      return {Component::kAllComponentsName};
    }
    result.push_back(std::move(piece));
  }
  return result;
}

void MemTracer::UpdateTagValues(const std::string& tag,
                                const std::unordered_set<std::string>& values) {
  // A tag without values is removed, so an empty set and an unknown tag look the same to
  // HasTagValue.
  if (values.empty()) {
    EraseTag(tag);
    return;
  }
  auto& tags = GlobalTraceStore::Singleton()->tags_;
  std::shared_ptr<std::unordered_set<std::string>> set;
  // Looked up for writing, so that replacing the values or inserting a new set happens in the same
  // locked step as the lookup.
  auto found = tags.LookupLocked(tag, &set, true);
  if (found.first) {
    *set = values;
  } else {
    tags.Insert(tag, std::make_shared<std::unordered_set<std::string>>(values),
                true);
  }
}

bool MemTracer::HasTagValue(const std::string& tag, const std::string& value) {
  auto& tags = GlobalTraceStore::Singleton()->tags_;
  std::shared_ptr<std::unordered_set<std::string>> set;
  auto found = tags.LookupLocked(tag, &set, false);
  return found.first && set->count(value) > 0;
}

void MemTracer::EraseTag(const std::string& tag) {
  GlobalTraceStore::Singleton()->tags_.Erase(tag);
}

int64_t MemTracer::InstallTraceCallbackHandlerDebug(
    const std::string& name, std::function<void(const std::string&)> handler) {
  // An empty std::function would throw only when a trace is handled, far from the caller who
  // installed it; this stops at the source.
  CHECK(handler) << "Empty trace handler being installed for: " << name;
  GlobalTraceStore* store = GlobalTraceStore::Singleton();
  thread::ScopedSpinLocker sl(store->lock());
  // One counter serves all names, so an id is unique across them, but removal still needs the name
  // it was installed under.
  const int64_t id = store->next_handler_id_++;
  store->trace_handlers_[name][id] = std::move(handler);
  return id;
}

bool MemTracer::RemoveTraceCallbackHandler(const std::string& name,
                                           int64_t id) {
  GlobalTraceStore* store = GlobalTraceStore::Singleton();
  thread::ScopedSpinLocker sl(store->lock());
  auto it = store->trace_handlers_.find(name);
  if (it == store->trace_handlers_.end()) return false;
  // Returns false for an unknown id as well as for an unknown name, so removing a handler twice
  // does no damage.
  return it->second.erase(id) > 0;
}

void MemTracer::ClearAllTraceCallbackHandlers() {
  GlobalTraceStore* store = GlobalTraceStore::Singleton();
  thread::ScopedSpinLocker sl(store->lock());
  store->trace_handlers_.clear();
}

std::unordered_map<std::string,
                   std::unordered_map<std::string, SlidingWindowHistogram>>
MemTracer::GetMetricsForExport() {
  std::unordered_map<std::string,
                     std::unordered_map<std::string, SlidingWindowHistogram>>
      result;
  // With export switched off the caller gets an empty map, the same as when no component exports.
  if (!FLAGS_mem_tracer_enable_metrics_export) return result;
  GlobalTraceStore* store = GlobalTraceStore::Singleton();
  thread::ScopedSpinLocker sl(store->lock(), false);
  for (const auto& [name, component] : store->components_) {
    if (component->export_metrics()) {
      // GetAllHistograms copies the histograms, so the result can be read after the locks are
      // gone. The store's lock is taken before the component's histogram lock here and in
      // GenerateProto; keep that order.
      result.emplace(name, component->GetAllHistograms());
    }
  }
  return result;
}

MemTracerProto MemTracer::GenerateProto() {
  return GlobalTraceStore::Singleton()->GenerateProto();
}

// ---------------------------------------------------------------------------
// Component.

MemTracer::Component::Component(const std::string& name,
                                const std::vector<int64_t>& bounds_ms,
                                int32_t* verbosity, bool export_metrics)
    : name_(name),
      export_metrics_(export_metrics),
      verbosity_(verbosity),
      active_bucket_(5),
      active_by_trace_id_(5),
      error_bucket_(TracerBucket::CreatePtr()) {
  // The bounds must be ascending, because Finish takes the first bucket whose bound exceeds the
  // latency.
  for (int64_t bound : bounds_ms) {
    latency_buckets_.emplace_back(bound, TracerBucket::CreatePtr());
  }
  // Guarantees that each finished trace finds a bucket, even when the caller gives no bounds at
  // all.
  if (latency_buckets_.empty() || latency_buckets_.back().first != INT64_MAX) {
    latency_buckets_.emplace_back(INT64_MAX, TracerBucket::CreatePtr());
  }
}

void MemTracer::Component::Start(MemTracer* tracer) {
  // The map holds a plain pointer, which does not keep the tracer alive. The tracer must therefore
  // be erased before it dies, by Finish or by its destructor.
  CHECK(active_bucket_.Insert(tracer, true));
}

void MemTracer::Component::InsertTracer(const Ptr& tracer, int64_t trace_id) {
  // Negative ids mean that a trace has none, so they are not indexed.
  if (!tracer || trace_id < 0) return;
  std::shared_ptr<ActiveTracerSet> set;
  auto found = active_by_trace_id_.LookupLocked(trace_id, &set, true);
  if (found.first) {
    set->insert(tracer.get());
  } else {
    active_by_trace_id_.Insert(
        trace_id, std::make_shared<ActiveTracerSet>(ActiveTracerSet{tracer.get()}),
        true);
  }
}

namespace {

// The two overloads let EraseFromIndex serve both index types: running traces are held as plain
// pointers and finished ones as shared pointers.
const MemTracer* RawPtr(const MemTracer* t) { return t; }
const MemTracer* RawPtr(const MemTracer::Ptr& t) { return t.get(); }

// Removes the tracer from the id's set; drops the id once its set is empty.
template <typename Set>
void EraseFromIndex(thread::SafeShardedHashMap<int64_t, std::shared_ptr<Set>, 8>* index,
                    int64_t id, const MemTracer* tracer) {
  std::shared_ptr<Set> set;
  auto found = index->LookupLocked(id, &set, true);
  if (!found.first) return;
  // Searches by hand because only a plain pointer is available, which is not the key type of the
  // set of shared pointers. The loop ends right after the erase, as the iterator is no longer
  // valid.
  for (auto it = set->begin(); it != set->end(); ++it) {
    if (RawPtr(*it) == tracer) {
      set->erase(it);
      break;
    }
  }
  // Without this the index would keep an empty set for each trace id ever seen.
  if (set->empty()) index->Erase(id, true);
}

}  // namespace

void MemTracer::Component::EraseActiveTracer(MemTracer* tracer,
                                             int64_t trace_id) {
  // Fails when the tracer is not active, which is the case when Finish is called before Start or
  // twice.
  CHECK(active_bucket_.Erase(tracer));
  // Whatever the flag says now: the index must not keep a dead pointer.
  EraseActiveTraceId(tracer, trace_id);
}

void MemTracer::Component::EraseActiveTraceId(MemTracer* tracer,
                                              int64_t trace_id) {
  if (trace_id >= 0) EraseFromIndex(&active_by_trace_id_, trace_id, tracer);
}

void MemTracer::Component::Finish(const Ptr& tracer, bool error) {
  // Needs both times to be set already, so MemTracer::Finish stores the finish time before it
  // calls here.
  const int64_t latency = tracer->finish_usecs() - tracer->start_usecs();
  const int64_t trace_id = tracer->trace_id();
  auto self = shared_from_this();
  if (!error) {
    // Failed operations stay out of the histograms, so the exported latencies describe successful
    // ones only.
    AddEntryInHistogram(tracer->label(), latency, tracer->finish_usecs());
    EraseActiveTracer(tracer.get(), trace_id);
  } else {
    // The trace leaves the running index before it is added to a bucket. The retention check in
    // TracerBucket::Add therefore no longer counts it as a running trace with that id.
    EraseActiveTracer(tracer.get(), trace_id);
    error_bucket_->Add(tracer, trace_id, self);
  }
  // Whole milliseconds against exclusive upper bounds: 999 us becomes 0 and lands in the bucket
  // below 1, while exactly 1 ms goes to the bucket below 10. A failed trace is filed here too,
  // besides the error bucket.
  const int64_t latency_ms = latency / 1000;
  for (const auto& [bound, bucket] : latency_buckets_) {
    if (bound > latency_ms) {
      bucket->Add(tracer, trace_id, self);
      break;
    }
  }
}

void MemTracer::Component::AddEntryInHistogram(const std::string& label,
                                               int64_t latency_usecs,
                                               int64_t time_usecs) {
  if (!FLAGS_mem_tracer_histograms_enabled) return;
  thread::ScopedSpinLocker sl(&histogram_lock_);
  // A label's histogram is made on first use and stays with the component, so labels should come
  // from a limited set and not contain ids.
  auto& histogram = histograms_[label];
  if (!histogram) {
    histogram = std::make_shared<SlidingWindowHistogram>(
        kHistogramWindowUsecs, kHistogramIntervals, kHistogramBoundsUsecs);
  }
  histogram->Add(latency_usecs, time_usecs);
}

void MemTracer::Component::AddHistogramsToProto(MemTracerProto* proto) {
  if (!FLAGS_mem_tracer_histograms_enabled) return;
  auto& value = (*proto->mutable_component_value_map())[name_];
  thread::ScopedSpinLocker sl(&histogram_lock_);
  const int64_t now = WallTime::NowUsecs();
  for (const auto& [label, histogram] : histograms_) {
    auto& op = (*value.mutable_op_value_map())[label];
    // Both views use the same 30 s window. Ending it 25 s in the future leaves only the last 5 s
    // of it with data, which gives the entry for key 5; ending it now gives the one for key 30.
    for (const auto& [key, end] :
         {std::pair<int32_t, int64_t>{5, now + 25000000},
          std::pair<int32_t, int64_t>{30, now}}) {
      auto& bucket = (*op.mutable_bucket_value_map())[key];
      const auto [count, sum] = histogram->GetBucketInfo(-1, end);
      bucket.set_num_data_points(count);
      // An empty window has no mean, and the test also avoids dividing by zero; the entry then
      // carries only its count of 0.
      if (count > 0) {
        bucket.set_mean(sum / count);
        bucket.set_median(histogram->GetQuantile(0.5, end));
        bucket.set_eighty_ptl(histogram->GetQuantile(0.8, end));
        bucket.set_ninety_five_ptl(histogram->GetQuantile(0.95, end));
        bucket.set_ninety_nine_ptl(histogram->GetQuantile(0.99, end));
      }
    }
  }
}

std::unordered_map<std::string, SlidingWindowHistogram>
MemTracer::Component::GetAllHistograms() {
  std::unordered_map<std::string, SlidingWindowHistogram> result;
  thread::ScopedSpinLocker sl(&histogram_lock_, false);
  for (const auto& [label, histogram] : histograms_) {
    result.emplace(label, *histogram);
  }
  return result;
}

// ---------------------------------------------------------------------------
// TracerBucket.

MemTracer::Component::TracerBucket::TracerBucket()
    : by_trace_id_(5),
      finished_(std::make_shared<Queue>()),
      retained_(std::make_shared<Queue>()) {}

void MemTracer::Component::TracerBucket::DropFromIndex(const Ptr& tracer) {
  const int64_t id = tracer->trace_id();
  if (id >= 0 && FLAGS_mem_tracer_enable_trace_id) {
    EraseFromIndex(&by_trace_id_, id, tracer.get());
  }
}

void MemTracer::Component::TracerBucket::Add(
    const Ptr& tracer, int64_t trace_id,
    const std::shared_ptr<Component>& component) {
  const bool retention = FLAGS_mem_tracer_enable_trace_id &&
                         FLAGS_mem_tracer_enable_retention_based_on_trace_id;
  // Makes room before adding: at a limit of 100 with 100 held, one is evicted and the new trace
  // brings the count back to 100. The test for a size above 0 ends the loop for a limit of 0,
  // where the new trace is still added afterwards.
  while (finished_->size() > 0 &&
         finished_->size() >= FLAGS_mem_tracer_num_traces_per_bucket) {
    auto popped = finished_->PopFront();
    // Another thread may have emptied the queue since the size was read, so look at the sizes
    // again.
    if (!popped) continue;
    const Ptr& t = *popped;
    const int64_t id = t->trace_id();
    bool retain = false;
    if (id >= 0) {
      // A trace without an id is never retained. One with an id survives eviction when it was
      // marked so or, with the retention flag on, while a running trace has the same id.
      if (t->should_retain()) {
        retain = true;
      } else if (retention) {
        std::shared_ptr<ActiveTracerSet> set;
        auto found = component->active_by_trace_id_.LookupLocked(id, &set,
                                                                 false);
        retain = found.first && !set->empty();
      }
    }
    if (retain) {
      // A retained trace stays in the id index and can still be found by id; only one that is
      // really dropped leaves the index.
      retained_->PushBack(t);
    } else {
      DropFromIndex(t);
    }
  }
  // Retained traces are bounded as well, oldest first, so a long-running trace cannot keep an
  // unlimited number of related ones in memory.
  while (retained_->size() > 0 &&
         retained_->size() >= FLAGS_mem_tracer_max_retained_traces_per_bucket) {
    auto popped = retained_->PopFront();
    if (popped) DropFromIndex(*popped);
  }
  if (FLAGS_mem_tracer_enable_trace_id && trace_id >= 0) {
    std::shared_ptr<TracerSet> set;
    auto found = by_trace_id_.LookupLocked(trace_id, &set, true);
    // Pushed while the index entry is looked up for writing. If the trace were queued earlier,
    // another thread could evict it before it was indexed, and the index would then keep it for
    // good.
    finished_->PushBack(tracer);
    if (found.first) {
      set->insert(tracer);
    } else {
      by_trace_id_.Insert(trace_id,
                          std::make_shared<TracerSet>(TracerSet{tracer}), true);
    }
  } else {
    finished_->PushBack(tracer);
  }
}

int32_t MemTracer::Component::TracerBucket::Size() const {
  return static_cast<int32_t>(finished_->size() + retained_->size());
}

void MemTracer::Component::TracerBucket::AddAllTracers(
    std::vector<Ptr>* out) const {
  // Retained traces were evicted from the finished queue, so they were filed earlier and come
  // first, which puts the list in roughly oldest-first order.
  for (const auto& queue : {retained_, finished_}) {
    for (Queue::Iterator it(queue.get()); !it.End(); it.Next()) {
      if (it.Value()) out->push_back(*it.Value());
    }
  }
}

int64_t MemTracer::Component::TracerBucket::GetEarliestStartTime() const {
  for (const auto& queue : {retained_, finished_}) {
    // Looks at the front of the retained queue and falls back to the finished one; -1 means that
    // the bucket is empty, which StatsToString treats as no restriction.
    auto front = queue->ValueAccessor(true);
    if (front) return (*front)->start_usecs();
  }
  return -1;
}

void MemTracer::Component::TracerBucket::CalcAvg(
    const std::shared_ptr<Stats>& overall,
    const std::shared_ptr<StatsMap>& per_label, int64_t since_usecs) const {
  std::vector<Ptr> tracers;
  AddAllTracers(&tracers);
  for (const auto& t : tracers) {
    // Leaves out traces that started before the cutoff, so all buckets are averaged over the same
    // stretch of time.
    if (t->start_usecs() >= since_usecs) t->CalcAvg(overall, per_label);
  }
}

std::vector<std::string> MemTracer::Component::TracerBucket::ToString(
    bool html) const {
  std::vector<std::string> result;
  for (const auto& queue : {retained_, finished_}) {
    for (Queue::Iterator it(queue.get()); !it.End(); it.Next()) {
      if (it.Value()) result.push_back((*it.Value())->ToString(html));
    }
  }
  // The queues run from oldest to newest, while the listing shows the newest first.
  std::reverse(result.begin(), result.end());
  return result;
}

// ---------------------------------------------------------------------------
// Listings.

std::string MemTracer::Component::BucketString(int32_t bucket) const {
  switch (bucket) {
    case BucketType::kActive:
      return "active";
    case BucketType::kError:
      return "error";
    case BucketType::kAllFinished:
      return "All";
    case BucketType::kStats:
      return "Stats";
    case BucketType::kAllTraces:
      return "All traces";
    default:
      break;
  }
  // Latency buckets are numbered from kLatencyBase up. The default bounds give n = 6: index 0
  // reads as below 1 ms, and index 5 as at least 10000 ms, taken from the bound at index 4 because
  // its own is INT64_MAX. The signs are written as HTML entities.
  const int32_t n = num_latency_buckets();
  const int32_t i = bucket - BucketType::kLatencyBase;
  if (i < 0 || i >= n) return "invalid";
  auto readable = [](int64_t ms) {
    return WallTime::UsecsToReadableString(ms * 1000, true, false, false,
                                           INT_MIN, false);
  };
  if (i < n - 1) return StringPrintf("&lt %s", readable(latency_bound_ms(i)).c_str());
  // The only bucket is the open-ended one, so there is no lower neighbour whose bound could be
  // shown.
  if (n == 1) return "&gt= 0";
  return StringPrintf("&gt= %s", readable(latency_bound_ms(n - 2)).c_str());
}

std::vector<MemTracer::Ptr> MemTracer::Component::ActiveTracers() {
  std::vector<Ptr> result;
  result.reserve(static_cast<size_t>(std::max<int64_t>(active_bucket_.Size(), 0)));
  // A tracer's destructor has to erase it from this map, so the pointer is still usable during the
  // visit. The shared pointers go into result and outlive the visit: dropping the last one inside
  // it would run that destructor on the map being visited.
  active_bucket_.VisitElements([&](MemTracer* const& t, const bool&) {
    // A tracer being destroyed can no longer be shared: skip it.
    if (Ptr p = t->weak_from_this().lock()) result.push_back(std::move(p));
  });
  return result;
}

std::vector<std::string> MemTracer::Component::ToString(int32_t bucket,
                                                        bool html) {
  const int32_t n = num_latency_buckets();
  // Valid numbers run from 0 to kLatencyBase + n - 1. kAllTraces is not accepted here, only by the
  // overload that takes a trace id.
  if (bucket < 0 || bucket >= n + BucketType::kLatencyBase) {
    LOG(ERROR) << "Invalid bucket " << bucket << " for component " << name_;
    return {};
  }
  switch (bucket) {
    case BucketType::kActive: {
      auto tracers = ActiveTracers();
      // Running traces are listed oldest first, so an operation that hangs is at the top; the
      // finished listings have the newest first.
      std::sort(tracers.begin(), tracers.end(), MemTracerSortByStartTS);
      std::vector<std::string> result;
      result.reserve(tracers.size());
      for (const auto& t : tracers) result.push_back(t->ToString(html));
      return result;
    }
    case BucketType::kError:
      return error_bucket_->ToString(html);
    case BucketType::kAllFinished:
      return AllFinishedTracesToString(html);
    case BucketType::kStats:
      return StatsToString(html);
    default:
      return latency_bucket(bucket - BucketType::kLatencyBase)->ToString(html);
  }
}

std::vector<std::string> MemTracer::Component::AllFinishedTracesToString(
    bool html) {
  std::vector<Ptr> tracers;
  // The error bucket is not read, because failed traces are in the latency buckets as well.
  for (const auto& [bound, bucket] : latency_buckets_) {
    bucket->AddAllTracers(&tracers);
  }
  std::sort(tracers.begin(), tracers.end(),
            [](const Ptr& a, const Ptr& b) { return MemTracerSortByStartTS(b, a); });
  std::vector<std::string> result;
  result.reserve(tracers.size());
  for (const auto& t : tracers) result.push_back(t->ToString(html));
  return result;
}

std::vector<std::string> MemTracer::Component::StatsToString(bool html) {
  auto overall = std::make_shared<Stats>();
  auto per_label = std::make_shared<StatsMap>();
  int64_t cutoff = -1;
  for (const auto& [bound, bucket] : latency_buckets_) {
    // A busy bucket evicts sooner and so reaches back less far. Averaging from the latest of the
    // earliest starts keeps slow, rarely filled buckets from weighing too much: with 100, 400 and
    // -1 for an empty bucket, the cutoff is 400.
    cutoff = std::max(cutoff, bucket->GetEarliestStartTime());
  }
  for (const auto& [bound, bucket] : latency_buckets_) {
    bucket->CalcAvg(overall, per_label, cutoff);
  }
  std::vector<std::string> result;
  for (auto it = overall->MakeIterator(); !it->End(); it->Next()) {
    std::string text;
    if (html) text.append("<pre><b>");
    text.append(it->GetCurrentTag());
    const int64_t avg = it->GetCurrentAvgLatency();
    if (avg > 1000) {
      StringPrintf(&text, " Avg Latency=%s",
                   WallTime::UsecsToReadableString(avg, true, false, false,
                                                   INT_MIN, false)
                       .c_str());
    } else {
      StringPrintf(&text, " Avg Latency=%ld us", static_cast<long>(avg));
    }
    StringPrintf(&text, " Total Num=%ld",
                 static_cast<long>(it->GetCurrentCount()));
    if (html) text.append("</b>");
    text.append("\nStart\n");
    // overall is keyed by trace label and per_label holds the steps of that label, so each block
    // lists one kind of operation followed by its steps in order.
    auto found = per_label->find(it->GetCurrentTag());
    if (found != per_label->end()) {
      for (auto step = found->second->MakeIterator(); !step->End();
           step->Next()) {
        const std::string& tag = step->GetCurrentTag();
        StringPrintf(&text, "+%10ld ",
                     static_cast<long>(step->GetCurrentAvgLatency()));
        StringPrintf(&text, "%100s", tag == "%s" ? "Other" : tag.c_str());
        StringPrintf(&text, "%10ld\n",
                     static_cast<long>(step->GetCurrentCount()));
      }
    }
    text.append("Finish\n");
    if (html) text.append("</pre>");
    result.push_back(std::move(text));
  }
  return result;
}

std::vector<MemTracer::Ptr> MemTracer::Component::GetTracesByTraceId(
    int32_t bucket, int64_t trace_id) {
  std::vector<Ptr> result;
  if (!FLAGS_mem_tracer_enable_trace_id || trace_id < 0) return result;
  auto collect = [&](TraceIdIndex* index) {
    // The traces are copied in an inner block, so that whatever the lookup holds is let go before
    // they are used. Rendering takes each tracer's own lock, and SetAttr takes the two in the
    // opposite order.
    std::vector<Ptr> copy;
    {
      std::shared_ptr<TracerSet> set;
      auto found = index->LookupLocked(trace_id, &set, false);
      if (found.first && set && !set->empty()) {
        copy.assign(set->begin(), set->end());
      }
    }
    result.insert(result.end(), copy.begin(), copy.end());
  };
  auto collect_active = [&] {
    std::shared_ptr<ActiveTracerSet> set;
    auto found = active_by_trace_id_.LookupLocked(trace_id, &set, false);
    if (!found.first || !set) return;
    // The index holds plain pointers that each tracer removes before it dies, so they can be
    // followed while the lookup result is held.
    for (MemTracer* t : *set) {
      // A trace being destroyed can no longer be shared: skip it.
      if (Ptr p = t->weak_from_this().lock()) result.push_back(std::move(p));
    }
  };
  const bool all = bucket == BucketType::kAllTraces;
  if (bucket == BucketType::kActive || all) collect_active();
  if (bucket == BucketType::kAllFinished || all) {
    for (const auto& [bound, b] : latency_buckets_) collect(b->by_trace_id());
  }
  if (bucket == BucketType::kError || all) collect(error_bucket_->by_trace_id());
  // Oldest first here; the ToString overload that uses this reverses the list to show the newest
  // first.
  std::sort(result.begin(), result.end(), MemTracerSortByStartTS);
  return result;
}

std::vector<std::string> MemTracer::Component::ToString(int32_t bucket,
                                                        int64_t trace_id,
                                                        bool html) {
  const int32_t n = num_latency_buckets();
  // kAllTraces lies outside the normal range and has to be let through explicitly.
  if (bucket < 0 || (bucket >= n + BucketType::kLatencyBase &&
                     bucket != BucketType::kAllTraces)) {
    LOG(ERROR) << "Invalid bucket " << bucket << " for component " << name_;
    return {};
  }
  std::vector<std::string> result;
  for (const auto& t : GetTracesByTraceId(bucket, trace_id)) {
    result.push_back(t->ToString(html));
  }
  std::reverse(result.begin(), result.end());
  return result;
}

std::unordered_map<std::string, std::vector<std::string>>
MemTracer::GetComponentTraces(const std::string& component_name,
                              int32_t bucket) {
  std::unordered_map<std::string, std::vector<std::string>> traces;
  if (component_name == Component::kAllComponentsName) {
    // The cast turns a negative number into a very large one, so a single comparison rejects both
    // ends. Latency buckets are excluded because their bounds can differ from one component to the
    // next.
    if (static_cast<uint32_t>(bucket) > Component::BucketType::kStats) {
      LOG(ERROR) << "Invalid bucket type for all components: " << bucket;
      return traces;
    }
    GlobalTraceStore* store = GlobalTraceStore::Singleton();
    // Held while all the traces are rendered, so creating a component has to wait until this
    // listing is done.
    thread::ScopedSpinLocker sl(store->lock(), false);
    for (auto& [name, component] : store->GetOrderedComponentsLocked()) {
      CHECK(traces.emplace(name, component->ToString(bucket, false)).second)
          << "Failed to add traces.";
    }
    return traces;
  }
  // Passes true, so asking for an unknown name creates the component, without metrics export, and
  // returns an entry with no traces.
  Component* component = GetComponent(component_name, true, false);
  std::vector<std::string> tmp = component->ToString(bucket, false);
  CHECK(traces.emplace(component_name, std::move(tmp)).second);
  return traces;
}

}  // namespace velantra::misc
