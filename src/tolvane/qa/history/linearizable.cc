// Wing-Gong search per key and per lock: the sub-history of each is checked
// on its own (linearizability is compositional), with a cache of the
// (placed ops, model state) pairs already found to lead nowhere.
//
// An op without completion may be placed at any point after its invoke or
// never; placing it last is the same as never, so the search only has to
// place every completed op. Versions never fall, so an unknown write at a
// version the key has passed can no longer apply and is dropped from the
// search.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "tolvane/qa/history/history.h"

namespace velantra::tolvane::qa {
namespace {

// One op of a partition, its values resolved for the model.
struct SearchOp {
  const Op* op = nullptr;
  int64_t inv = 0;
  int64_t ret = kNoTime;  // kNoTime: unknown outcome
  bool unknown() const { return ret == kNoTime; }
  // Key ops: written and observed values.
  uint8_t w_kind = 0;
  int64_t w_payload = 0;
  bool has_obs = false;
  uint8_t o_kind = 0;
  int64_t o_payload = 0;
};

// ---- Key register -------------------------------------------------------

enum : uint8_t { kNoValue = 0, kBytes = 1, kCounter = 2 };

struct KvState {
  int64_t version = -1;
  uint8_t kind = kNoValue;
  int64_t payload = 0;  // interned bytes id, or the counter
};

int64_t LoadLe(const std::string& s) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[i]);
  return static_cast<int64_t>(v);
}

class KvModel {
 public:
  using State = KvState;

  // 8-byte values are counters; any other value is interned.
  void Resolve(const std::string& s, uint8_t* kind, int64_t* payload) {
    if (s.size() == 8) {
      *kind = kCounter;
      *payload = LoadLe(s);
      return;
    }
    auto [it, inserted] = ids_.emplace(s, static_cast<int64_t>(values_.size()));
    if (inserted) values_.push_back(s);
    *kind = kBytes;
    *payload = it->second;
  }

  void Prepare(const Op& op, SearchOp* so) {
    if (op.kind == OpKind::kCas || op.kind == OpKind::kUpdate) Resolve(op.value, &so->w_kind, &so->w_payload);
    if (op.result.value) {
      so->has_obs = true;
      Resolve(*op.result.value, &so->o_kind, &so->o_payload);
    }
  }

  // Ops that constrain nothing and change nothing stay out of the search.
  static bool Relevant(const Op& op) {
    const OpResult& r = op.result;
    if (r.outcome == Outcome::kUnknown) return op.kind != OpKind::kRead;
    if (r.outcome == Outcome::kOk) return true;
    switch (op.kind) {
      case OpKind::kRead: return r.error == OpError::kNotFound;
      case OpKind::kCas: return r.error == OpError::kStale;
      case OpKind::kDelete: return r.error == OpError::kStale || r.error == OpError::kNotFound;
      default: return false;
    }
  }

  State Initial(const std::optional<KeyState>& initial) {
    State s;
    if (initial) {
      s.version = initial->version;
      if (initial->value) Resolve(*initial->value, &s.kind, &s.payload);
    }
    return s;
  }

  static bool Matches(const SearchOp& so, const State& s) {
    if (!so.has_obs) return true;
    return s.kind == so.o_kind && s.payload == so.o_payload;
  }

  static bool VersionMatches(const Op& op, int64_t version) {
    return op.result.version == kNoVersion || op.result.version == version;
  }

  // The state after `so` at `s`, or nothing when its result cannot be
  // (completed op) or it cannot take effect now (unknown op).
  static std::optional<State> Step(const SearchOp& so, const State& s) {
    const Op& op = *so.op;
    const OpResult& r = op.result;
    const bool unknown = so.unknown();
    const bool ok = r.outcome == Outcome::kOk;
    State next = s;
    switch (op.kind) {
      case OpKind::kRead:
        if (ok) {
          if (s.kind == kNoValue || !Matches(so, s) || !VersionMatches(op, s.version)) return std::nullopt;
        } else if (s.kind != kNoValue || !VersionMatches(op, s.version)) {
          return std::nullopt;
        }
        return s;
      case OpKind::kCas:
        if (ok || unknown) {
          if (s.version != op.expected_version) return std::nullopt;
          next.version = s.version + 1;
          next.kind = so.w_kind;
          next.payload = so.w_payload;
          if (ok && !VersionMatches(op, next.version)) return std::nullopt;
          return next;
        }
        // Stale: the version differed; value_at_server, when told, is the value.
        if (s.version == op.expected_version || !VersionMatches(op, s.version)) return std::nullopt;
        if (so.has_obs && !Matches(so, s)) return std::nullopt;
        return s;
      case OpKind::kUpdate:
        next.version = s.version + 1;
        next.kind = so.w_kind;
        next.payload = so.w_payload;
        if (ok && !VersionMatches(op, next.version)) return std::nullopt;
        return next;
      case OpKind::kDelete: {
        const bool at_version = op.expected_version == kAnyVersion || op.expected_version == s.version;
        if (ok || unknown) {
          if (s.kind == kNoValue || !at_version) return std::nullopt;
          next.version = s.version + 1;
          next.kind = kNoValue;
          next.payload = 0;
          if (ok && !VersionMatches(op, next.version)) return std::nullopt;
          return next;
        }
        if (r.error == OpError::kNotFound) {
          if (s.kind != kNoValue) return std::nullopt;
          return s;
        }
        if (s.kind == kNoValue || at_version || !VersionMatches(op, s.version)) return std::nullopt;
        return s;
      }
      case OpKind::kIncrement: {
        if (s.kind == kBytes) return std::nullopt;  // not a counter: it would have failed
        int64_t current = s.kind == kCounter ? s.payload : 0;
        int64_t value = static_cast<int64_t>(static_cast<uint64_t>(current) + static_cast<uint64_t>(op.delta));
        if (ok && value != r.counter) return std::nullopt;
        next.version = s.version + 1;
        next.kind = kCounter;
        next.payload = value;
        if (ok && !VersionMatches(op, next.version)) return std::nullopt;
        return next;
      }
      default: return std::nullopt;
    }
  }

  // An unknown op that can never take effect again.
  static bool Dead(const SearchOp& so, const State& s) {
    const Op& op = *so.op;
    if (op.kind == OpKind::kCas) return s.version > op.expected_version;
    if (op.kind == OpKind::kDelete && op.expected_version != kAnyVersion) return s.version > op.expected_version;
    return false;
  }

  static bool SameEffect(const SearchOp& a, const SearchOp& b) {
    return a.op->kind == b.op->kind && a.op->expected_version == b.op->expected_version &&
           a.op->delta == b.op->delta && a.w_kind == b.w_kind && a.w_payload == b.w_payload;
  }

  static void Encode(const State& s, std::string* out) {
    out->append(reinterpret_cast<const char*>(&s.version), sizeof s.version);
    out->push_back(static_cast<char>(s.kind));
    out->append(reinterpret_cast<const char*>(&s.payload), sizeof s.payload);
  }

  std::string Describe(const State& s) const {
    std::ostringstream o;
    if (s.version == -1 && s.kind == kNoValue) return "absent";
    o << "version " << s.version;
    if (s.kind == kNoValue) {
      o << " deleted";
    } else if (s.kind == kCounter) {
      o << " counter " << s.payload;
    } else {
      o << " value " << ShowBytes(values_[s.payload]);
    }
    return o.str();
  }

  static bool IsWrite(const Op& op) { return op.kind != OpKind::kRead; }

 private:
  std::unordered_map<std::string, int64_t> ids_;
  std::vector<std::string> values_;
};

// ---- Lock ---------------------------------------------------------------

struct LockState {
  std::vector<std::pair<int64_t, bool>> holders;  // (client, exclusive), sorted
  int64_t sequencer = kNoVersion;                 // none granted yet
  // Per client, the invoke time of its latest release placed: a request
  // sent before it was released, granted or not, and can no longer be
  // granted.
  std::vector<std::pair<int64_t, int64_t>> released;  // sorted by client
};

class LockModel {
 public:
  using State = LockState;

  void Prepare(const Op&, SearchOp*) {}

  static bool Relevant(const Op& op) {
    if (op.result.outcome == Outcome::kFail) return false;  // refused: nothing changed
    return true;
  }

  State Initial(const std::optional<KeyState>&) { return {}; }

  static bool Holds(const State& s, int64_t client) {
    return std::any_of(s.holders.begin(), s.holders.end(), [&](const auto& h) { return h.first == client; });
  }

  static std::optional<State> Step(const SearchOp& so, const State& s) {
    const Op& op = *so.op;
    const bool ok = op.result.outcome == Outcome::kOk;
    State next = s;
    if (op.kind == OpKind::kRelease) {
      auto it = std::find_if(next.holders.begin(), next.holders.end(),
                             [&](const auto& h) { return h.first == op.client; });
      if (it != next.holders.end()) {
        next.holders.erase(it);
      } else if (!ok) {
        return std::nullopt;  // an unknown release of nothing changes nothing
      }
      // Ok without holding: it cancelled a request still waiting.
      auto r = std::lower_bound(next.released.begin(), next.released.end(), std::make_pair(op.client, kNoVersion));
      if (r == next.released.end() || r->first != op.client) {
        next.released.insert(r, {op.client, so.inv});
      } else {
        r->second = std::max(r->second, so.inv);
      }
      return next;
    }
    // A grant to a new head draws a higher sequencer; shared holders that
    // join share the current one. An unknown grant takes the least it could.
    bool joins = !op.exclusive && !s.holders.empty();
    if (!s.holders.empty()) {
      if (op.exclusive) return std::nullopt;
      if (std::any_of(s.holders.begin(), s.holders.end(), [](const auto& h) { return h.second; })) {
        return std::nullopt;
      }
    }
    int64_t seq;
    if (ok) {
      seq = op.result.sequencer;
      if (seq < 0) return std::nullopt;
      if (joins ? seq != s.sequencer : (s.sequencer != kNoVersion && seq <= s.sequencer)) return std::nullopt;
    } else {
      seq = joins ? s.sequencer : (s.sequencer == kNoVersion ? 0 : s.sequencer + 1);
    }
    next.sequencer = seq;
    next.holders.emplace_back(op.client, op.exclusive);
    std::sort(next.holders.begin(), next.holders.end());
    return next;
  }

  static bool Dead(const SearchOp& so, const State& s) {
    if (so.op->kind != OpKind::kAcquire) return false;
    auto r = std::lower_bound(s.released.begin(), s.released.end(), std::make_pair(so.op->client, kNoVersion));
    return r != s.released.end() && r->first == so.op->client && r->second > so.inv;
  }

  static bool SameEffect(const SearchOp& a, const SearchOp& b) {
    return a.op->kind == b.op->kind && a.op->client == b.op->client && a.op->exclusive == b.op->exclusive;
  }

  static void Encode(const State& s, std::string* out) {
    out->append(reinterpret_cast<const char*>(&s.sequencer), sizeof s.sequencer);
    for (const auto& [client, excl] : s.holders) {
      out->append(reinterpret_cast<const char*>(&client), sizeof client);
      out->push_back(excl ? 'x' : 's');
    }
    out->push_back('/');
    for (const auto& [client, at] : s.released) {
      out->append(reinterpret_cast<const char*>(&client), sizeof client);
      out->append(reinterpret_cast<const char*>(&at), sizeof at);
    }
  }

  std::string Describe(const State& s) const {
    std::ostringstream o;
    if (s.holders.empty()) {
      o << "free";
    } else {
      o << "held by";
      for (const auto& [client, excl] : s.holders) o << " client " << client << (excl ? " (exclusive)" : " (shared)");
    }
    if (s.sequencer == kNoVersion) {
      o << ", no grant yet";
    } else {
      o << ", sequencer " << s.sequencer;
    }
    return o.str();
  }

  static bool IsWrite(const Op& op) { return op.kind == OpKind::kAcquire && op.completed(); }
};

// ---- Search -------------------------------------------------------------

struct SearchResult {
  Verdict verdict = Verdict::kOk;
  int64_t states = 0;
  std::string limit;       // which limit stopped it
  int blocking = -1;       // op that could not be placed at the deepest point
  int deepest_placed = 0;  // completed ops placed there
  std::vector<std::string> states_offered;
};

template <typename Model>
class Search {
 public:
  using State = typename Model::State;

  Search(Model* model, std::vector<SearchOp> ops, State initial, const CheckOptions& options,
         std::chrono::steady_clock::time_point deadline)
      : model_(model), ops_(std::move(ops)), initial_(std::move(initial)), options_(options), deadline_(deadline) {
    for (int i = 0; i < static_cast<int>(ops_.size()); ++i) {
      if (ops_[i].unknown()) {
        unknown_.push_back(i);
      } else {
        ++completed_;
      }
    }
    placed_.assign(ops_.size(), 0);
  }

  SearchResult Run() {
    SearchResult result;
    if (completed_ == 0) return result;
    if (std::chrono::steady_clock::now() >= deadline_) return Stop(&result, "time");

    std::vector<Frame> stack;
    stack.push_back(MakeFrame(initial_, NextFrontier(0), 0, &result));
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.frontier >= static_cast<int>(ops_.size())) return result;  // every completed op placed
      if (top.next >= top.candidates.size()) {
        if (top.applied >= 0) Unplace(top.applied);
        stack.pop_back();
        continue;
      }
      const int c = top.candidates[top.next++];
      std::optional<State> next = Model::Step(ops_[c], top.state);
      if (!next) continue;
      Place(c);
      const int frontier = ops_[c].unknown() || c != top.frontier ? top.frontier : NextFrontier(top.frontier + 1);
      const int placed_completed = top.placed_completed + (ops_[c].unknown() ? 0 : 1);
      if (!Remember(*next, frontier)) {
        Unplace(c);
        continue;
      }
      if (++result.states >= options_.max_states) return Stop(&result, "states");
      if (memo_bytes_ > options_.max_memo_bytes) return Stop(&result, "memory");
      if (result.states % 1024 == 0 && std::chrono::steady_clock::now() >= deadline_) return Stop(&result, "time");
      stack.push_back(MakeFrame(std::move(*next), frontier, placed_completed, &result));
      stack.back().applied = c;
    }
    result.verdict = Verdict::kViolation;
    return result;
  }

 private:
  struct Frame {
    State state;
    int frontier = 0;  // first completed op not placed
    int placed_completed = 0;
    std::vector<int> candidates;
    size_t next = 0;
    int applied = -1;  // op placed to reach this frame
  };

  SearchResult Stop(SearchResult* result, const char* limit) {
    result->verdict = Verdict::kUnknown;
    result->limit = limit;
    return *result;
  }

  void Place(int i) { placed_[i] = 1; }
  void Unplace(int i) { placed_[i] = 0; }

  int NextFrontier(int from) const {
    int i = from;
    while (i < static_cast<int>(ops_.size()) && (placed_[i] || ops_[i].unknown())) ++i;
    return i;
  }

  bool Alive(int i, const State& s) const { return !placed_[i] && !Model::Dead(ops_[i], s); }

  // Ops that may go next: nothing still unplaced must have completed before
  // they were invoked.
  Frame MakeFrame(State state, int frontier, int placed_completed, SearchResult* result) {
    Frame f;
    f.state = std::move(state);
    f.frontier = frontier;
    f.placed_completed = placed_completed;
    if (frontier >= static_cast<int>(ops_.size())) return f;
    int64_t horizon = ops_[frontier].ret;
    int blocking = frontier;
    // Completed ops first: their results fail fast at a wrong state, while
    // an unknown op placed too early is found out only much later.
    std::vector<int>& later = scratch_;
    later.clear();
    for (int u : unknown_) {
      if (u >= frontier) break;
      if (!Alive(u, f.state)) continue;
      // Unknown ops below the frontier stay placeable for good, so of two
      // with the same effect only the first needs trying.
      bool twin = std::any_of(later.begin(), later.end(), [&](int v) { return Model::SameEffect(ops_[u], ops_[v]); });
      if (!twin) later.push_back(u);
    }
    for (int i = frontier; i < static_cast<int>(ops_.size()) && ops_[i].inv <= horizon; ++i) {
      if (placed_[i]) continue;
      if (ops_[i].unknown()) {
        if (!Model::Dead(ops_[i], f.state)) later.push_back(i);
        continue;
      }
      f.candidates.push_back(i);
      if (ops_[i].ret < horizon) {
        horizon = ops_[i].ret;
        blocking = i;
      }
    }
    for (int u : later) f.candidates.push_back(u);
    // Candidates invoked after a completion found later in the scan are out.
    std::erase_if(f.candidates, [&](int i) { return ops_[i].inv > horizon; });
    if (placed_completed > result->deepest_placed || result->blocking < 0) {
      result->deepest_placed = placed_completed;
      result->blocking = blocking;
      result->states_offered.clear();
    }
    if (placed_completed == result->deepest_placed && result->states_offered.size() < 4) {
      std::string d = model_->Describe(f.state);
      if (std::find(result->states_offered.begin(), result->states_offered.end(), d) ==
          result->states_offered.end()) {
        result->states_offered.push_back(std::move(d));
      }
    }
    return f;
  }

  // False when this (placed set, state) was seen before: it led nowhere.
  // The placed set is told by the frontier, the ops placed above it and the
  // unknown ops below it that are neither placed nor dead.
  bool Remember(const State& s, int frontier) {
    key_.clear();
    Model::Encode(s, &key_);
    auto put = [&](int32_t v) { key_.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(frontier);
    for (int u : unknown_) {
      if (u >= frontier) break;
      if (Alive(u, s)) put(u);
    }
    put(-1);
    const int64_t horizon = frontier < static_cast<int>(ops_.size()) ? ops_[frontier].ret : kNoTime;
    for (int i = frontier + 1; i < static_cast<int>(ops_.size()) && ops_[i].inv <= horizon; ++i) {
      if (placed_[i]) put(i);
    }
    // Ops placed past the horizon cannot exist: they were invoked after the
    // frontier op completed, which is still unplaced.
    auto [it, inserted] = memo_.insert(key_);
    if (inserted) memo_bytes_ += static_cast<int64_t>(key_.size() + 64);
    return inserted;
  }

  Model* model_;
  std::vector<SearchOp> ops_;
  State initial_;
  const CheckOptions& options_;
  const std::chrono::steady_clock::time_point deadline_;
  std::vector<int> unknown_;
  int completed_ = 0;
  std::vector<uint8_t> placed_;
  std::unordered_set<std::string> memo_;
  int64_t memo_bytes_ = 0;
  std::vector<int> scratch_;
  std::string key_;
};

std::string Window(const std::vector<SearchOp>& ops, const std::vector<int>& window) {
  std::ostringstream o;
  for (int i : window) o << "\n    " << ops[i].op->ToString();
  return o.str();
}

// The op that could not be placed, the completed ops concurrent with it,
// the last acknowledged write that completed before all of them, and the
// unknown ops sent from then on.
std::vector<int> FailingWindow(const std::vector<SearchOp>& ops, int blocking, bool (*is_write)(const Op&)) {
  const SearchOp& b = ops[blocking];
  auto concurrent = [&](const SearchOp& o) { return !o.unknown() && o.inv < b.ret && o.ret > b.inv; };
  int64_t earliest = b.inv;
  for (const SearchOp& o : ops) {
    if (concurrent(o)) earliest = std::min(earliest, o.inv);
  }
  int last_write = -1;
  for (int i = 0; i < static_cast<int>(ops.size()); ++i) {
    const Op& op = *ops[i].op;
    if (!ops[i].unknown() && op.result.outcome == Outcome::kOk && is_write(op) && ops[i].ret < earliest &&
        (last_write < 0 || ops[i].ret > ops[last_write].ret)) {
      last_write = i;
    }
  }
  const int64_t from = last_write >= 0 ? ops[last_write].inv : earliest;
  std::vector<int> window;
  for (int i = 0; i < static_cast<int>(ops.size()); ++i) {
    if (i == last_write || concurrent(ops[i]) || (ops[i].unknown() && ops[i].inv >= from && ops[i].inv < b.ret)) {
      window.push_back(i);
    }
  }
  return window;
}

template <typename Model>
CheckReport CheckPartition(const std::string& label, const std::vector<const Op*>& ops,
                           const std::optional<KeyState>& initial, const CheckOptions& options,
                           std::chrono::steady_clock::time_point deadline) {
  Model model;
  std::vector<SearchOp> search_ops;
  for (const Op* op : ops) {
    if (!Model::Relevant(*op)) continue;
    SearchOp so;
    so.op = op;
    so.inv = op->invoke_ns;
    so.ret = op->completed() ? op->complete_ns : kNoTime;
    model.Prepare(*op, &so);
    search_ops.push_back(so);
  }
  std::stable_sort(search_ops.begin(), search_ops.end(), [](const SearchOp& a, const SearchOp& b) {
    return a.inv != b.inv ? a.inv < b.inv : a.ret < b.ret;
  });
  std::vector<SearchOp> kept = search_ops;
  Search<Model> search(&model, std::move(search_ops), model.Initial(initial), options, deadline);
  SearchResult r = search.Run();
  CheckReport report;
  report.verdict = r.verdict;
  report.states_explored = r.states;
  if (r.verdict == Verdict::kOk) return report;
  Finding f;
  f.check = "linearizable";
  f.partition = label;
  if (r.verdict == Verdict::kUnknown) {
    f.text = "unknown: search limit (" + r.limit + ", " + std::to_string(r.states) + " states)";
    report.findings.push_back(std::move(f));
    return report;
  }
  std::vector<int> window = FailingWindow(kept, r.blocking, &Model::IsWrite);
  std::ostringstream text;
  text << "no order explains " << kept[r.blocking].op->ToString() << " (after " << r.deepest_placed
       << " completed ops placed); states it could see:";
  for (const std::string& s : r.states_offered) text << " [" << s << "]";
  text << "\n  failing window:" << Window(kept, window);
  f.text = text.str();
  for (int i : window) f.op_ids.push_back(kept[i].op->id);
  report.findings.push_back(std::move(f));
  return report;
}

}  // namespace

CheckReport CheckLinearizable(const History& history, const CheckOptions& options) {
  std::map<std::string, std::vector<const Op*>> keys, locks;
  for (const Op& op : history) (op.IsLockOp() ? locks : keys)[op.key].push_back(&op);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.time_limit_ms);
  CheckReport report;
  for (const auto& [key, ops] : keys) {
    std::optional<KeyState> initial;
    if (auto it = options.initial_keys.find(key); it != options.initial_keys.end()) initial = it->second;
    report.Merge(CheckPartition<KvModel>("key " + key, ops, initial, options, deadline));
  }
  for (const auto& [lock, ops] : locks) {
    report.Merge(CheckPartition<LockModel>("lock " + lock, ops, std::nullopt, options, deadline));
  }
  return report;
}

}  // namespace velantra::tolvane::qa
