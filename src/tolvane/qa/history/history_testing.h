// Histories made for tests and benchmarks of the checker: short builders
// for hand-written cases and random histories that are linearizable by
// construction.
#ifndef TOLVANE_QA_HISTORY_HISTORY_TESTING_H_
#define TOLVANE_QA_HISTORY_HISTORY_TESTING_H_

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tolvane/qa/history/history.h"

namespace velantra::tolvane::qa::history_testing {

// An op with its times and result.
inline Op At(Op op, int64_t inv, int64_t ret, OpResult r = OpResult::Ok()) {
  op.invoke_ns = inv;
  op.complete_ns = ret;
  // An op without a completion time drops the given result for a default one, so a caller may pass
  // a grant and still get an unknown outcome.
  op.result = ret == kNoTime ? OpResult{} : std::move(r);
  return op;
}

// Ids are positions, so this has to run after the last sort; both generators below call it at the
// very end.
inline History Numbered(History h) {
  for (size_t i = 0; i < h.size(); ++i) h[i].id = i;
  return h;
}

// Eight bytes, lowest first: 258 becomes 2, 1, then six zeros. The checker takes a value of
// exactly this length for a counter. The unsigned cast keeps the shift simple for negative v.
inline std::string Le(int64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
  return s;
}

// Without a value the checker compares only the version.
inline OpResult Stale(int64_t at_server, std::optional<std::string> value = std::nullopt) {
  OpResult r = OpResult::Fail(OpError::kStale);
  r.version = at_server;
  r.value = std::move(value);
  return r;
}
inline OpResult NotFound(int64_t version = kNoVersion) {
  OpResult r = OpResult::Fail(OpError::kNotFound);
  r.version = version;
  return r;
}
inline OpResult Versioned(int64_t version) {
  OpResult r = OpResult::Ok();
  r.version = version;
  return r;
}

// A random history that is linearizable by construction: each op takes
// effect at a point inside its interval, in the order of those points.
struct Generated {
  History history;
  // One entry per write that took effect, unknown ones included, in order of effect. The state
  // before the first write is not in it, and a key never written has an empty vector.
  std::map<std::string, std::vector<KeyState>> versions;  // key -> state per version
  // Holds just the keys that some op picked.
  std::map<std::string, KeyState> final_state;
};

// Works in two passes: the first draws the ops with their times and points, the second runs them
// in point order against a simple model to get their results. Needs at least one client and one
// key, as the draws would otherwise have an empty range.
inline Generated Generate(int n_ops, int clients, const std::vector<std::string>& keys, uint32_t seed,
                   double unknown_share = 0.02) {
  std::mt19937 rng(seed);
  auto uniform = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  struct Planned {
    Op op;
    int64_t point;
    bool applies;
  };
  std::vector<Planned> planned;
  std::vector<int64_t> clock(clients, 0);
  for (int i = 0; i < n_ops; ++i) {
    int c = static_cast<int>(uniform(0, clients - 1));
    Planned p;
    const std::string& key = keys[uniform(0, keys.size() - 1)];
    int64_t roll = uniform(0, 99);
    // This key gets only reads and increments, so its value is either absent or eight bytes, which
    // the decoding in the second pass relies on.
    if (key == "counter") {
      p.op = roll < 40 ? Op::Read(c, key) : Op::Increment(c, key, uniform(-3, 5));
    } else if (roll < 40) {
      p.op = Op::Read(c, key);
    } else if (roll < 90) {
      // The op's index makes each written value distinct, as in v12 for op 12. The version 0 is
      // replaced in the second pass, where the current version is known.
      p.op = Op::Cas(c, key, 0, std::to_string(i).insert(0, 1, 'v'));
    } else {
      p.op = Op::Delete(c, key, 0);
    }
    // Starting at least 1 after the client's previous op ended keeps its ops from overlapping.
    // From clock 100, draws of 10 and 50 give the interval 110 to 160, with the point anywhere in
    // it.
    p.op.invoke_ns = clock[c] + uniform(1, 50);
    int64_t duration = uniform(1, 200);
    p.point = p.op.invoke_ns + uniform(0, duration);
    bool unknown = p.op.kind != OpKind::kRead && uniform(0, 999) < unknown_share * 1000;
    p.op.complete_ns = unknown ? kNoTime : p.op.invoke_ns + duration;
    // About half of the unknown ops take effect, so the checker has to consider both outcomes.
    p.applies = !unknown || uniform(0, 1) == 0;
    clock[c] = p.op.invoke_ns + duration;
    planned.push_back(std::move(p));
  }
  // Ops with equal points overlap there, so either order is valid.
  std::stable_sort(planned.begin(), planned.end(),
                   [](const Planned& a, const Planned& b) { return a.point < b.point; });
  Generated g;
  std::map<std::string, KeyState> state;
  for (const std::string& k : keys) g.versions[k];
  for (Planned& p : planned) {
    Op& op = p.op;
    KeyState& s = state[op.key];
    const bool unknown = op.complete_ns == kNoTime;
    // Clients mostly know the version; some guesses are a step behind.
    if (op.kind == OpKind::kCas || op.kind == OpKind::kDelete) {
      op.expected_version = s.version - (uniform(0, 99) < 25 ? 1 : 0);
    }
    if (!p.applies) continue;  // an unknown op that never took effect
    OpResult r = OpResult::Ok();
    bool wrote = false;
    switch (op.kind) {
      case OpKind::kRead:
        if (s.value) {
          r = OpResult::ReadOk(s.version, *s.value);
        } else {
          r = NotFound(s.version);
        }
        break;
      case OpKind::kCas:
        if (op.expected_version == s.version) {
          s.version++;
          s.value = op.value;
          wrote = true;
        } else {
          r = Stale(s.version, s.value);
        }
        break;
      case OpKind::kDelete:
        // Absence is tested before the version, as in KvModel::Step, where a stale delete needs a
        // value to be present.
        if (!s.value) {
          r = NotFound();
        } else if (op.expected_version != s.version) {
          r = Stale(s.version);
        } else {
          s.version++;
          s.value.reset();
          wrote = true;
        }
        break;
      case OpKind::kIncrement: {
        int64_t cur = 0;
        if (s.value) {
          // Reverses Le, from the highest byte down.
          for (int b = 7; b >= 0; --b) cur = (cur << 8) | static_cast<unsigned char>((*s.value)[b]);
        }
        s.version++;
        s.value = Le(cur + op.delta);
        r = OpResult::Counter(cur + op.delta);
        wrote = true;
        break;
      }
      default: break;
    }
    if (wrote) g.versions[op.key].push_back(s);
    // An unknown op keeps no result, though later reads may see its write.
    if (!unknown) op.result = r;
  }
  for (Planned& p : planned) g.history.push_back(std::move(p.op));
  std::sort(g.history.begin(), g.history.end(),
            [](const Op& a, const Op& b) { return a.invoke_ns < b.invoke_ns; });
  g.history = Numbered(std::move(g.history));
  g.final_state = state;
  return g;
}

// A lock history that is linearizable by construction: grants and releases
// happen one after another on a timeline, each op's interval holds its
// point, and each client waits for one op before it sends the next.
inline History GenerateLockHistory(int n_ops, int clients, uint32_t seed) {
  std::mt19937 rng(seed);
  auto uniform = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  History h;
  std::map<int64_t, bool> holders;  // client -> exclusive
  std::vector<int64_t> busy_until(clients, 0);
  // Starting at 100 keeps invoke times positive after the backdating below, which takes off at
  // most 30.
  int64_t seq = -1, t = 100;
  // A given-up request adds two ops, so the history can end one longer than n_ops.
  while (static_cast<int>(h.size()) < n_ops) {
    t += uniform(1, 10);
    const int64_t c = uniform(0, clients - 1);
    if (busy_until[c] >= t) continue;
    // The client was free before t, so inv is at most t and the interval holds the point. With t
    // 140, busy_until 120 and a draw of 30, inv is 121 rather than 110.
    const int64_t inv = std::max(busy_until[c] + 1, t - uniform(0, 30)), ret = t + uniform(0, 30);
    const int64_t was_busy_until = busy_until[c];
    busy_until[c] = ret;
    if (holders.count(c)) {
      holders.erase(c);
      // About one release in 50 has an unknown outcome, yet the holder is gone either way.
      h.push_back(At(Op::Release(c, "l"), inv, uniform(0, 49) == 0 ? kNoTime : ret));
      continue;
    }
    const bool exclusive = uniform(0, 2) == 0;
    const bool shared_only = std::none_of(holders.begin(), holders.end(), [](const auto& e) { return e.second; });
    if (uniform(0, 49) == 0) {
      // Given up before the grant; the release cancels the request.
      h.push_back(At(Op::Acquire(c, "l", exclusive), inv, kNoTime));
      h.push_back(At(Op::Release(c, "l"), ret + 1, ret + 5));
      busy_until[c] = ret + 5;
    } else if (holders.empty()) {
      // Sequencers must rise for a new head but may skip: 4 is followed by 5 or, now and then, 7.
      seq += uniform(0, 9) == 0 ? 3 : 1;
      holders[c] = exclusive;
      h.push_back(At(Op::Acquire(c, "l", exclusive), inv, ret, OpResult::Granted(seq)));
    } else if (!exclusive && shared_only) {
      holders[c] = false;
      // A shared holder that joins gets the current sequencer unchanged, which LockModel::Step
      // requires.
      h.push_back(At(Op::Acquire(c, "l", false), inv, ret, OpResult::Granted(seq)));
    } else {
      busy_until[c] = was_busy_until;  // it would wait: not sent
    }
  }
  // Ops were added in order of t, while their invoke times were moved back by varying amounts.
  std::sort(h.begin(), h.end(), [](const Op& a, const Op& b) { return a.invoke_ns < b.invoke_ns; });
  return Numbered(std::move(h));
}

}  // namespace velantra::tolvane::qa::history_testing

#endif  // TOLVANE_QA_HISTORY_HISTORY_TESTING_H_
