// In-memory operation tracer: a label, start and finish time, a bounded list
// of timestamped messages (stored as small callbacks and formatted only when
// somebody looks), free-form attributes and an optional trace id. Every
// tracer belongs to a component of the process-wide trace store, which keeps
// it while it runs and files it into latency buckets when it ends; /tracez
// and the failure dumps render the store.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gflags/gflags_declare.h>

#include "open_util/base/sliding_window_histogram.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/misc/mem_tracer.pb.h"
#include "open_util/thread/concurrent_queue.h"
#include "open_util/thread/safe_sharded_hash_map.h"
#include "open_util/thread/spin_lock.h"

// Records are kept as callbacks instead of text: PrintfHelper checks the state and verbosity,
// notes the time, copies the arguments into a closure and hands it to AddTraceMsgCb. Rendering
// calls each closure with the previous message's time and gets back its own, which becomes the
// previous time for the next one. The same closures feed the statistics view when they are given a
// Stats object. A Component refers to running tracers by raw pointer and to finished ones by
// shared pointer in its buckets, so a tracer's ownership changes when it finishes.
DECLARE_int32(mem_tracer_num_traces_per_bucket);
DECLARE_int32(mem_tracer_max_retained_traces_per_bucket);
// Read in CreatePtr's default arguments, as is the chars-per-message flag. Default arguments are
// evaluated at each call, so a changed flag affects tracers created afterwards, not existing ones.
DECLARE_int32(mem_tracer_num_trace_msgs_per_tracer);
DECLARE_bool(mem_tracer_enabled);
DECLARE_bool(mem_tracer_histograms_enabled);
DECLARE_bool(mem_tracer_enable_metrics_export);
DECLARE_bool(mem_tracer_print_full_timestamp);
DECLARE_bool(mem_tracer_enable_trace_id);
DECLARE_bool(mem_tracer_enable_retention_based_on_trace_id);
DECLARE_int32(mem_tracer_num_chars_per_trace_message);
DECLARE_bool(mem_tracer_dump_error_traces);

namespace velantra::net {
class HttpRpc;
}  // namespace velantra::net

namespace velantra::w3 {
class HtmlPage;
}  // namespace velantra::w3

namespace velantra::misc {

// Instances that need shared_from_this() must be owned by a shared_ptr. Inside the destructor that
// ownership is already gone and shared_from_this() throws, so a trace dropped while running can
// only be filed through another tracer that takes over its State.
class MemTracer : public std::enable_shared_from_this<MemTracer> {
 public:
  class Stats;
  class Component;
  using Ptr = std::shared_ptr<MemTracer>;
  using StatsMap = std::unordered_map<std::string, std::shared_ptr<Stats>>;

  // A stored message: called with no stats it appends its line to *out; with
  // stats it only adds (tag, own time - prev) to them. Returns its own time.
  using MsgCb = std::function<int64_t(std::string* out, int64_t prev_usecs,
                                      const std::shared_ptr<Stats>& stats,
                                      bool html)>;

  // Kept on the heap apart from the tracer, so that it can pass to another MemTracer and outlive
  // the one that recorded it.
  struct State {
    std::string label;
    bool auto_scroll = true;
    uint64_t max_messages = 0;
    std::unordered_map<std::string, std::string> attributes;
    std::string anchor_link;
    // Not owned: the component has to outlive every state that points to it.
    Component* component = nullptr;
    std::deque<MsgCb> head;
    std::deque<MsgCb> tail;
    bool overflowed = false;
    int64_t trace_id = -1;
    // PrintfHelper copies this into each closure when the message is recorded, so changing it
    // later leaves messages already stored with their old limit.
    int32_t chars_per_message = -1;
    bool should_retain = false;
  };

  static constexpr const char* kDefaultComponentName = "";
  static constexpr const char* kTruncateTraceMsgHintFormat = " ...";
  // Must equal the length of kTruncateTraceMsgHintFormat: one space and three dots make 4. Change
  // the two together.
  static constexpr int64_t kTruncateTraceMsgHintLength = 4;

  // Query parameters of /tracez.
  static constexpr const char* kProtoQueryParam = "proto";
  static constexpr const char* kJsonQueryParam = "json";
  static constexpr const char* kTraceIdQueryParam = "trace_id";
  static constexpr const char* kLatencyBucketQueryParam = "bucket";
  static constexpr const char* kActiveMemTracesQueryParam = "active";
  static constexpr const char* kFinishedMemTracesQueryParam = "finished";
  static constexpr const char* kErrorMemTracesQueryParam = "error";
  static constexpr const char* kComponentQueryParam = "component";
  static constexpr const char* kPageQueryParam = "page";

  // The shared muted tracer when muted, else a new tracer of the component.
  static Ptr CreatePtr(const std::string& component_name, bool muted = false,
                       bool export_metrics = false,
                       uint64_t max_messages =
                           FLAGS_mem_tracer_num_trace_msgs_per_tracer,
                       int32_t chars_per_message =
                           FLAGS_mem_tracer_num_chars_per_trace_message);

  // Has a state only when tracing is enabled and it is not muted.
  MemTracer(const std::string& component_name, bool muted, bool export_metrics,
            uint64_t max_messages, int32_t chars_per_message);
  // Continues an existing state (used by the premature finish).
  MemTracer(int64_t start_usecs, std::shared_ptr<State> state);
  // The component's active sets hold this object's raw address, so it must be gone from them
  // before the memory is released.
  ~MemTracer();

  // The store identifies a running tracer by its address. A copy would share the State but have an
  // address the store does not know.
  MemTracer(const MemTracer&) = delete;
  MemTracer& operator=(const MemTracer&) = delete;

  void Start(const std::string& label);
  void Finish(bool error);

  void Print(int32_t verbosity, std::string text);
  void Print(std::string text) { Print(0, std::move(text)); }
  // Like Print, but silently drops the text once the trace has finished.
  void MaybePrintf(int32_t verbosity, std::string text);
  // Stores the format (which must live for the whole process) and the
  // arguments by value; formats only when the trace is rendered.
  template <typename... Args>
  void PrintfHelper(bool quiet, int32_t verbosity, const char* format,
                    Args... args);

  // The callback runs when the trace is rendered, possibly much later and on another thread, so it
  // must own everything it uses and follow the MsgCb contract, including returning its own time.
  void AddTraceMsgCb(int32_t verbosity, MsgCb cb, bool quiet);
  // A message is kept when its verbosity is not above this value. With a value of 1, messages of
  // verbosity 0 and 1 are recorded, while 2 returns before the clock is read or a closure is
  // built.
  int32_t DesiredVerbosity() const;

  void SetAttr(const std::string& key, const std::string& value);
  void SetAnchorLink(const std::string& name);
  void SetShouldRetainTrace(bool retain);
  // " key=value" per attribute; the caller holds sl_.
  std::string AttrStr() const;
  static void SetHungOpTraceId(int64_t id);
  static int64_t hung_op_trace_id() { return hung_op_trace_id_.load(); }

  std::string label() const;
  std::string ComponentName() const;
  // Tells only whether there is a state to record into, which a muted or disabled tracer lacks. It
  // does not say that the trace is running; use started() and finished() for that.
  bool IsLive() const { return state_ != nullptr; }
  // The initial -1 and also 0 count as not started; a real start time is at least 1.
  bool started() const { return start_usecs_.load() >= 1; }
  bool finished() const;
  int64_t start_usecs() const { return start_usecs_.load(); }
  int64_t finish_usecs() const;
  int64_t trace_id() const;
  bool should_retain() const;

  void ToString(std::string* out, bool html) const;
  std::string ToString(bool html) const;
  std::string SummaryString(uint64_t first_count, uint64_t last_count,
                            bool html) const;

  void AddHeader(std::string* out, int64_t start_usecs, bool html) const;
  void AddFooter(std::string* out, int64_t prev_usecs, bool html) const;
  static void TimeStr(int64_t usecs, int64_t prev_usecs, std::string* out,
                      bool html);
  // Cuts in place. start is the offset in *s where the message text begins, so that earlier lines
  // and the time column do not count towards limit.
  static void MaybeTruncateTraceMsg(std::string* s, int32_t limit,
                                    int64_t start);

  static int64_t GenerateFixedMsgCb(int64_t msg_usecs, int64_t prev_usecs,
                                    const std::string& text, std::string* out,
                                    const std::shared_ptr<Stats>& stats,
                                    bool html, int32_t chars);
  static int64_t GenerateAvgCb(const std::string& tag, int64_t msg_usecs,
                               int64_t prev_usecs,
                               const std::shared_ptr<Stats>& stats);

  // Feeds the statistics view with this trace's label and steps.
  void CalcAvg(const std::shared_ptr<Stats>& overall,
               const std::shared_ptr<StatsMap>& per_label) const;

  // --- Trace store (process-wide).
  static Component* GetComponent(const std::string& name,
                                 bool create_if_missing = true,
                                 bool export_metrics = false);
  static bool CreateComponent(const std::string& name,
                              const std::vector<int64_t>& latency_bounds_ms,
                              int32_t* verbosity, bool must_be_new,
                              bool export_metrics);
  static void SetComponentOrder(const std::vector<std::string>& names);
  static std::vector<std::string> ParseComponentNames(const std::string& list);
  static void UpdateTagValues(const std::string& tag,
                              const std::unordered_set<std::string>& values);
  static bool HasTagValue(const std::string& tag, const std::string& value);
  static void EraseTag(const std::string& tag);
  static int64_t InstallTraceCallbackHandlerDebug(
      const std::string& name, std::function<void(const std::string&)> handler);
  // Takes both the name and the id that InstallTraceCallbackHandlerDebug returned, so callers must
  // keep that id to be able to remove their handler.
  static bool RemoveTraceCallbackHandler(const std::string& name, int64_t id);
  static void ClearAllTraceCallbackHandlers();
  static void RefreshTraceHandlerList() {}
  static std::unordered_map<
      std::string, std::unordered_map<std::string, SlidingWindowHistogram>>
  GetMetricsForExport();
  // The whole store's histograms as a message.
  static MemTracerProto GenerateProto();

  // --- Pages and dumps.
  static void TracezHandler(std::shared_ptr<net::HttpRpc> rpc);
  static void DumpAllActiveAndFinishedTraces(int64_t timestamp);
  static void DumpTracesOnFailure();
  static bool IsDumpTracesOnFailureInstalled();
  // Plain-text listing of one bucket, per component ("+all": every one).
  static std::unordered_map<std::string, std::vector<std::string>>
  GetComponentTraces(const std::string& component_name, int32_t bucket);

 private:
  friend class Component;

  // finish_usecs_ is a plain integer, unlike the atomic start_usecs_, so the caller must hold sl_.
  bool FinishedLocked() const { return finish_usecs_ >= 1; }
  void AddFixedMsg(int32_t verbosity, std::string text, bool quiet);
  void PrematureFinishLocked();

  template <typename Tuple>
  static int64_t GenerateVarArgsMsgCb(std::string* out, int32_t chars,
                                      int64_t msg_usecs, int64_t prev_usecs,
                                      const std::shared_ptr<Stats>& stats,
                                      bool html, const char* format,
                                      const Tuple& args);

  static std::atomic<int64_t> hung_op_trace_id_;

  std::atomic<int64_t> start_usecs_{-1};
  int64_t finish_usecs_ = -1;
  // Mutable so that const accessors can lock it too. Methods with the Locked suffix, and AttrStr,
  // expect it to be held already; being a spin lock, it should be held only briefly.
  mutable thread::SpinLock sl_;
  // Null for a muted tracer or when tracing is disabled, so any code that records must test it
  // before use.
  std::shared_ptr<State> state_;
};

// Per-message latency averages of the statistics view.
class MemTracer::Stats {
 public:
  // One node serves two structures: entries_ finds it by tag, and next links it into the list that
  // the iterator walks, since a hash map has no useful order.
  struct AvgStatsEntry {
    std::string tag;
    int64_t count = 0;
    int64_t total_latency_usecs = 0;
    std::shared_ptr<AvgStatsEntry> next;
  };

  // Check End() before each Next() or getter, because they dereference cur_ unconditionally. The
  // shared pointer keeps the current node and those after it alive, but the nodes are the live
  // ones, not a snapshot, so totals added during the walk can show up.
  class Iterator {
   public:
    explicit Iterator(std::shared_ptr<AvgStatsEntry> head)
        : cur_(std::move(head)) {}
    bool End() const { return cur_ == nullptr; }
    void Next() { cur_ = cur_->next; }
    const std::string& GetCurrentTag() const { return cur_->tag; }
    int64_t GetCurrentCount() const { return cur_->count; }
    int64_t GetCurrentAvgLatency() const {
      // Integer division drops the fraction: 3 samples totalling 1000 us give 333. The count test
      // avoids dividing by zero.
      return cur_->count > 0 ? cur_->total_latency_usecs / cur_->count : 0;
    }

   private:
    std::shared_ptr<AvgStatsEntry> cur_;
  };

  void AddEntry(const std::string& tag, int64_t latency_usecs);
  // Forgets only the position in the list; the entries and their totals stay.
  void ClearLast() { last_.reset(); }
  std::shared_ptr<Iterator> MakeIterator() const {
    // With no entries head_ is null, and the iterator is at its end from the start.
    return std::make_shared<Iterator>(head_);
  }

 private:
  std::unordered_map<std::string, std::shared_ptr<AvgStatsEntry>> entries_;
  std::shared_ptr<AvgStatsEntry> head_;
  std::shared_ptr<AvgStatsEntry> last_;
};

// One named group of traces in the store.
class MemTracer::Component : public std::enable_shared_from_this<Component> {
 public:
  struct BucketType {
    // These ids travel as plain int32_t bucket arguments. Between kLatencyBase and kAllTraces
    // there is room for 16 latency ids, 4 to 19; a 17th would collide with kAllTraces at 20, so
    // raise that value before adding more.
    enum Type {
      kActive = 0,
      kError = 1,
      kAllFinished = 2,
      kStats = 3,
      kLatencyBase = 4,
      kAllTraces = 20,
    };
  };
  static constexpr const char* kAllComponentsName = "+all";

  using TracerSet = std::unordered_set<Ptr>;
  using TraceIdIndex =
      thread::SafeShardedHashMap<int64_t, std::shared_ptr<TracerSet>, 8>;
  // Running traces are indexed without owning them: a trace dropped before
  // its finish must still die (and be filed as a premature abort).
  using ActiveTracerSet = std::unordered_set<MemTracer*>;
  using ActiveTraceIdIndex =
      thread::SafeShardedHashMap<int64_t, std::shared_ptr<ActiveTracerSet>, 8>;

  // Owns finished tracers through two queues, and the trace id index holds further shared pointers
  // to them. Queues and index therefore have to change together.
  class TracerBucket {
   public:
    static std::shared_ptr<TracerBucket> CreatePtr() {
      return std::make_shared<TracerBucket>();
    }
    TracerBucket();

    void Add(const Ptr& tracer, int64_t trace_id,
             const std::shared_ptr<Component>& component);
    int32_t Size() const;
    void AddAllTracers(std::vector<Ptr>* out) const;
    int64_t GetEarliestStartTime() const;
    void CalcAvg(const std::shared_ptr<Stats>& overall,
                 const std::shared_ptr<StatsMap>& per_label,
                 int64_t since_usecs) const;
    // Finished traces newest first, then retained ones newest first.
    std::vector<std::string> ToString(bool html) const;
    // Points into the bucket itself, so it is valid only while the bucket lives.
    TraceIdIndex* by_trace_id() { return &by_trace_id_; }

   private:
    using Queue = thread::ConcurrentQueue<Ptr>;
    // Needed whenever a tracer leaves a queue: the index holds shared pointers, so a leftover
    // entry would keep the tracer in memory and still return it in lookups by id.
    void DropFromIndex(const Ptr& tracer);

    TraceIdIndex by_trace_id_;
    std::shared_ptr<Queue> finished_;
    std::shared_ptr<Queue> retained_;
  };

  Component(const std::string& name, const std::vector<int64_t>& bounds_ms,
            int32_t* verbosity, bool export_metrics);

  const std::string& name() const { return name_; }
  bool export_metrics() const { return export_metrics_; }
  int32_t num_latency_buckets() const {
    return static_cast<int32_t>(latency_buckets_.size());
  }
  // Bounds are in milliseconds while tracers keep microseconds, so scale before comparing: a trace
  // of 25000 us lasted 25 ms. The index is unchecked and must lie in 0 to num_latency_buckets() -
  // 1; latency_bucket(i) uses the same index.
  int64_t latency_bound_ms(int i) const { return latency_buckets_[i].first; }
  const std::shared_ptr<TracerBucket>& latency_bucket(int i) const {
    return latency_buckets_[i].second;
  }
  const std::shared_ptr<TracerBucket>& error_bucket() const {
    return error_bucket_;
  }
  // Tracers start and finish concurrently, so this is a momentary count and may be outdated once
  // returned.
  int64_t NumActive() const { return active_bucket_.Size(); }

  void Start(MemTracer* tracer);
  void InsertTracer(const Ptr& tracer, int64_t trace_id);
  // Takes a shared pointer where Start takes a raw one, because from here on the store must keep
  // the trace alive for later listings.
  void Finish(const Ptr& tracer, bool error);
  // The trace id is passed along because the active index is keyed by it, which spares a search
  // through all running traces.
  void EraseActiveTracer(MemTracer* tracer, int64_t trace_id);
  void EraseActiveTraceId(MemTracer* tracer, int64_t trace_id);
  int32_t DesiredVerbosity() const { return verbosity_ ? *verbosity_ : 0; }

  void AddEntryInHistogram(const std::string& label, int64_t latency_usecs,
                           int64_t time_usecs);
  void AddHistogramsToProto(MemTracerProto* proto);
  // Returns histograms by value although histograms_ holds shared pointers, so the caller can read
  // the result while new samples go into the live ones.
  std::unordered_map<std::string, SlidingWindowHistogram> GetAllHistograms();

  // Listings.
  std::vector<std::string> ToString(int32_t bucket, bool html);
  std::vector<std::string> ToString(int32_t bucket, int64_t trace_id, bool html);
  std::vector<std::string> AllFinishedTracesToString(bool html);
  std::vector<std::string> StatsToString(bool html);
  std::vector<Ptr> GetTracesByTraceId(int32_t bucket, int64_t trace_id);
  std::string BucketString(int32_t bucket) const;
  // Running tracers are stored as raw pointers, so an owning pointer can be given out only for
  // those whose last owner has not already let go.
  std::vector<Ptr> ActiveTracers();

  // Page sections.
  void AddBucketToPage(int32_t bucket, const std::shared_ptr<w3::HtmlPage>& page);
  void AddBucketToPage(int32_t bucket, int64_t trace_id,
                       const std::shared_ptr<w3::HtmlPage>& page);
  void AddHistogramsToPage(const std::shared_ptr<w3::HtmlPage>& page);
  std::string GetBucketLinks(BucketType::Type type) const;

 private:
  const std::string name_;
  const bool export_metrics_;
  // The address is kept, not the value: DesiredVerbosity() reads through it at every call, so a
  // change applies to the next message. The integer must outlive the component; null means
  // verbosity 0.
  int32_t* const verbosity_;
  // Used as a set of addresses that keeps nothing alive. An entry must be removed before its
  // tracer is destroyed, or listings would follow a dangling pointer.
  thread::SafeShardedHashMap<MemTracer*, bool, 8> active_bucket_;
  ActiveTraceIdIndex active_by_trace_id_;
  std::shared_ptr<TracerBucket> error_bucket_;
  // Each pair is a bound in milliseconds and the bucket that goes with it.
  std::vector<std::pair<int64_t, std::shared_ptr<TracerBucket>>>
      latency_buckets_;
  thread::SpinLock histogram_lock_;
  std::unordered_map<std::string, std::shared_ptr<SlidingWindowHistogram>>
      histograms_;
};

// Oldest start time first; equal start times by address.
bool MemTracerSortByStartTS(const MemTracer::Ptr& a, const MemTracer::Ptr& b);

// ---------------------------------------------------------------------------

namespace mem_tracer_internal {

// String arguments are copied when the message is recorded: a pointer into a
// caller's temporary would dangle by the time the trace is rendered.
template <typename T>
auto StoreArg(T arg) {
  // Only character pointers get a deep copy. Numbers and std::string are already held by value,
  // but any other pointer is stored as it is, so what it points to must outlive the trace if the
  // format reads through it.
  if constexpr (std::is_same_v<std::decay_t<T>, const char*> ||
                std::is_same_v<std::decay_t<T>, char*>) {
    // Constructing a std::string from a null pointer is undefined, so null is replaced by a
    // printable text.
    return std::string(arg ? arg : "(null)");
  } else {
    return arg;
  }
}

// Undoes StoreArg for printf, which cannot take a std::string. The parameter must stay a
// reference: c_str() then points into the stored tuple, which lives through the formatting call,
// whereas a by-value copy would die on return and leave the pointer dangling.
template <typename T>
auto FormatArg(const T& arg) {
  if constexpr (std::is_same_v<T, std::string>) {
    return arg.c_str();
  } else {
    return arg;
  }
}

}  // namespace mem_tracer_internal

// Renders one stored message or adds it to the statistics. Returning msg_usecs lets the caller
// chain the times: a message recorded at 1400 and called with a previous time of 1000 is 400 us
// after it, and returns 1400 for the next call.
template <typename Tuple>
int64_t MemTracer::GenerateVarArgsMsgCb(std::string* out, int32_t chars,
                                        int64_t msg_usecs, int64_t prev_usecs,
                                        const std::shared_ptr<Stats>& stats,
                                        bool html, const char* format,
                                        const Tuple& args) {
  // Comes first so that out is not touched in statistics mode. The unformatted format string is
  // the tag, so "read %d bytes" recorded with 10 and with 4096 is averaged as one entry.
  if (stats) return GenerateAvgCb(format, msg_usecs, prev_usecs, stats);
  if (html) out->append("<tr><td>");
  TimeStr(msg_usecs, prev_usecs, out, html);
  if (html) out->append("</td><td>");
  // Taken after the time column is written. If out then holds 500 characters, truncation measures
  // the message from offset 500.
  const int64_t start = static_cast<int64_t>(out->size());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  // Unpacks the tuple into separate printf arguments. As the format is not a literal here, the
  // compiler cannot check it against them; the caller must make the conversions match the argument
  // types.
  std::apply(
      [&](const auto&... a) {
        out->append(
            StringPrintf(format, mem_tracer_internal::FormatArg(a)...));
      },
      args);
#pragma GCC diagnostic pop
  // Must run before the closing tags are appended, or the cut could remove them and break the
  // table.
  MaybeTruncateTraceMsg(out, chars, start);
  out->append(html ? "</td></tr>\n" : "\n");
  return msg_usecs;
}

template <typename... Args>
void MemTracer::PrintfHelper(bool quiet, int32_t verbosity, const char* format,
                             Args... args) {
  // The state test goes first because state_ is dereferenced below; it also makes a muted tracer
  // cheap.
  if (!state_ || DesiredVerbosity() < verbosity) return;
  // Read at recording time, since the closure may not run until much later.
  const int64_t now = WallTime::NowUsecs();
  const int32_t chars = state_->chars_per_message;
  // The closure holds only copies plus the format pointer, and does not refer to this tracer.
  // std::function requires it to be copyable, so a move-only argument does not compile.
  AddTraceMsgCb(
      verbosity,
      [chars, now, format,
       args = std::make_tuple(mem_tracer_internal::StoreArg(args)...)](
          std::string* out, int64_t prev, const std::shared_ptr<Stats>& stats,
          bool html) {
        return GenerateVarArgsMsgCb(out, chars, now, prev, stats, html, format,
                                    args);
      },
      quiet);
}

}  // namespace velantra::misc
