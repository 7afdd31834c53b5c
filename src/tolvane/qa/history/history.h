// Client histories of a coordination cluster and the checks run over them.
//
// A rig records every client operation (invoke and complete times on
// CLOCK_MONOTONIC, which all processes of one machine share) into a
// `HistoryRecorder`, takes a `Snapshot()` at the end and hands it to the
// checks:
//
//   HistoryRecorder rec;
//   uint64_t id = rec.Invoke(Op::Cas(client, "k", /*expected=*/-1, "v"));
//   ... send the RPC ...
//   rec.Complete(id, OpResult::Ok());             // or Fail(kStale, ...);
//                                                 // no Complete: unknown
//   History h = rec.Snapshot();
//   CheckReport r = CheckLinearizable(h);
//   if (!r.ok()) { WriteHistoryFile(path, h); FAIL() << r.ToString(); }
//
// Checks:
//   CheckLinearizable  keys (versioned register with compare-and-set,
//                      tombstones and 8-byte counters) and locks (one
//                      exclusive or many shared holders, rising
//                      sequencers), each key and lock on its own.
//   CheckNoLostWrites  a final read of every key against the acknowledged
//                      writes.
//   CheckSingleMaster  lease intervals: no two masters at once,
//                      incarnations rising with time.
//
// Semantics a recording must follow:
//   - An op whose outcome is not known (timed out, client killed,
//     connection lost after sending) is left without completion; it may or
//     may not have taken effect at any time after its invoke.
//   - A definite failure (`kFail`) must not have changed anything. An error
//     that may come after the write was applied (a time-out, a lost
//     master after sending) is an unknown outcome, not a failure.
//   - An acquire completes when the grant arrives (its sequencer in the
//     result), not when the server says the request was queued. A release
//     that answers ok ends the client's hold (or cancels its waiting
//     request). A session that expires releases its locks: record that as a
//     release of unknown outcome, or as ok when the client knows.
//   - A client has at most one request on a lock at a time; a release
//     placed after an acquire the client sent earlier ends that request, so
//     an acquire of unknown outcome can no longer be granted after it.
//   - Key and lock names are separate spaces.
#ifndef TOLVANE_QA_HISTORY_HISTORY_H_
#define TOLVANE_QA_HISTORY_HISTORY_H_

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velantra::tolvane::qa {

// No completion: the outcome is unknown.
inline constexpr int64_t kNoTime = std::numeric_limits<int64_t>::max();
// No version told by the reply.
inline constexpr int64_t kNoVersion = std::numeric_limits<int64_t>::min();
// Expected version of an unconditional delete.
inline constexpr int64_t kAnyVersion = std::numeric_limits<int64_t>::min() + 1;

// Now on CLOCK_MONOTONIC, in nanoseconds.
int64_t MonotonicNowNs();

enum class OpKind : uint8_t {
  kRead,       // LookupKey
  kCas,        // UpdateKey at `expected_version` (-1: create)
  kUpdate,     // unconditional write of `value`
  kDelete,     // DeleteKey at `expected_version` (kAnyVersion: any)
  kIncrement,  // AtomicIncrement by `delta`
  kAcquire,    // AcquireLock, shared or exclusive, until granted
  kRelease,    // ReleaseLock
};
const char* OpKindName(OpKind kind);
// Bytes for a report: quoted text when printable, else hex; long ones cut.
std::string ShowBytes(const std::string& bytes);

enum class Outcome : uint8_t { kOk, kFail, kUnknown };

enum class OpError : uint8_t {
  kNone,
  kStale,     // CAS conflict: the version differed
  kNotFound,  // deleted or never written (read, delete)
  kOther,     // any other definite refusal, which changed nothing
};

struct OpResult {
  Outcome outcome = Outcome::kUnknown;
  OpError error = OpError::kNone;
  // Read ok: the key's version. Read kNotFound: the tombstone's version (-1
  // for no record) when the reply told it. Write ok: the new version when
  // the reply told it. kStale: the version at the server.
  int64_t version = kNoVersion;
  // Read ok: the data. kStale: `value_at_server` when the reply held one.
  std::optional<std::string> value;
  // Increment ok: the new counter.
  int64_t counter = 0;
  // Acquire ok: the sequencer of the grant.
  int64_t sequencer = 0;

  static OpResult Ok() { return {.outcome = Outcome::kOk}; }
  static OpResult Fail(OpError error) {
    return {.outcome = Outcome::kFail, .error = error};
  }
  static OpResult ReadOk(int64_t version, std::string value) {
    return {.outcome = Outcome::kOk, .version = version, .value = std::move(value)};
  }
  static OpResult Counter(int64_t counter) {
    return {.outcome = Outcome::kOk, .counter = counter};
  }
  static OpResult Granted(int64_t sequencer) {
    return {.outcome = Outcome::kOk, .sequencer = sequencer};
  }
};

struct Op {
  uint64_t id = 0;  // set by the recorder; unique within a history
  int64_t client = 0;
  int64_t invoke_ns = 0;         // 0 at Invoke: the recorder takes the time
  int64_t complete_ns = kNoTime;  // kNoTime: unknown outcome
  OpKind kind = OpKind::kRead;
  std::string key;  // key or lock name
  std::string value;  // CAS and update: the data written
  int64_t expected_version = -1;  // CAS, delete
  int64_t delta = 0;              // increment
  bool exclusive = true;          // acquire
  OpResult result;

  bool completed() const { return result.outcome != Outcome::kUnknown; }
  bool IsLockOp() const { return kind == OpKind::kAcquire || kind == OpKind::kRelease; }
  std::string ToString() const;  // one line for reports

  static Op Read(int64_t client, std::string key);
  static Op Cas(int64_t client, std::string key, int64_t expected, std::string value);
  static Op Update(int64_t client, std::string key, std::string value);
  static Op Delete(int64_t client, std::string key, int64_t expected);
  static Op Increment(int64_t client, std::string key, int64_t delta);
  static Op Acquire(int64_t client, std::string lock, bool exclusive);
  static Op Release(int64_t client, std::string lock);
};

using History = std::vector<Op>;

// Many threads append; each op is one short critical section, the clock is
// read outside it.
class HistoryRecorder {
 public:
  // Stamps the invoke time (unless set) and the id; returns the id.
  uint64_t Invoke(Op op);
  // Stamps the completion time (unless `complete_ns` is given). An op never
  // completed stays unknown. `result.outcome` must not be kUnknown.
  void Complete(uint64_t id, OpResult result, int64_t complete_ns = 0);
  // Copy of everything recorded so far, in invoke order; ops still in
  // flight come out unknown.
  History Snapshot() const;
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::deque<Op> ops_;
};

// One JSON object per line. Values are bytes: printable ASCII goes as text,
// anything else as hex ("value_hex").
std::string OpToJson(const Op& op);
bool OpFromJson(const std::string& line, Op* op, std::string* error);
void WriteHistory(std::ostream& out, const History& history);
bool ReadHistory(std::istream& in, History* history, std::string* error);
bool WriteHistoryFile(const std::string& path, const History& history, std::string* error);
bool ReadHistoryFile(const std::string& path, History* history, std::string* error);

enum class Verdict : uint8_t { kOk, kViolation, kUnknown };
const char* VerdictName(Verdict v);

struct Finding {
  std::string check;      // "linearizable", "lost write", "single master"
  std::string partition;  // "key k", "lock l", or empty
  std::string text;       // what went wrong
  std::vector<uint64_t> op_ids;  // the failing window, in invoke order
};

struct CheckReport {
  Verdict verdict = Verdict::kOk;
  std::vector<Finding> findings;  // violations, and search limits hit
  int64_t states_explored = 0;

  bool ok() const { return verdict == Verdict::kOk; }
  std::string ToString() const;
  void Merge(CheckReport other);
};

// A key as a read found it.
struct KeyState {
  int64_t version = -1;               // -1: no record
  std::optional<std::string> value;   // nullopt: deleted or never written
};

struct CheckOptions {
  // Past a limit the key or lock in search, and any left after it when the
  // time is up, come out kUnknown ("unknown: search limit"), never a hang.
  int64_t max_states = 2'000'000;                // per key or lock
  int64_t max_memo_bytes = int64_t{256} << 20;   // per key or lock
  int64_t time_limit_ms = 20'000;                // the whole check
  // Keys that existed before the history began; any other starts absent.
  std::map<std::string, KeyState> initial_keys;
};

// Every key's and every lock's sub-history must be linearizable. A
// violation names the op that could not be placed and the window of ops
// around it (the last acknowledged write before the ops concurrent with
// it, up to it), with the states the search could offer it.
CheckReport CheckLinearizable(const History& history, const CheckOptions& options = {});

// The final reads against the acknowledged writes. A key missing from
// `final_state` is not checked. Every acknowledged write whose new version is
// known (CAS, a delete at a version, a write whose reply told the version)
// must be at or below the final version, and the one at exactly the final
// version must have left the final value. Each applied write adds one to
// the version, so the final version is at least the initial one (from
// `initial_keys`, else -1) plus the number of acknowledged writes.
CheckReport CheckNoLostWrites(const History& history, const std::map<std::string, KeyState>& final_state,
                              const std::map<std::string, KeyState>& initial_keys = {});

struct LeaseInterval {
  int64_t node = 0;
  int64_t incarnation = 0;
  int64_t start_ns = 0;
  int64_t end_ns = kNoTime;  // kNoTime: still held at the end
};

// No two intervals of different nodes (or of different incarnations of one
// node) overlap; intervals are half open. Ordered by start, incarnations
// never fall, and a change of node comes with a higher incarnation.
CheckReport CheckSingleMaster(const std::vector<LeaseInterval>& intervals);

}  // namespace velantra::tolvane::qa

#endif  // TOLVANE_QA_HISTORY_HISTORY_H_
