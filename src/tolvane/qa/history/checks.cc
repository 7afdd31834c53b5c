// The direct checks: final reads against acknowledged writes, and lease
// intervals against each other.
#include <algorithm>
#include <sstream>

#include "tolvane/qa/history/history.h"

namespace velantra::tolvane::qa {
namespace {

bool IsKeyWrite(const Op& op) {
  return op.kind == OpKind::kCas || op.kind == OpKind::kUpdate || op.kind == OpKind::kDelete ||
         op.kind == OpKind::kIncrement;
}

// The version an acknowledged write made, when known.
int64_t NewVersion(const Op& op) {
  // A compare-and-set that expected -1, a key not there yet, made version 0; one that expected 4
  // made 5.
  if (op.kind == OpKind::kCas) return op.expected_version + 1;
  if (op.kind == OpKind::kDelete && op.expected_version != kAnyVersion) return op.expected_version + 1;
  // Other writes have no expected version to count from, so this relies on the recorded result,
  // which may be kNoVersion; the caller skips such writes in its per-version test.
  return op.result.version;
}

// The value an acknowledged write left.
std::optional<std::string> LeftValue(const Op& op) {
  switch (op.kind) {
    case OpKind::kCas:
    case OpKind::kUpdate: return op.value;
    case OpKind::kIncrement: {
      // The counter as eight bytes, lowest first, so that it compares equal to the stored bytes:
      // 258 becomes 02 01 and six zeros.
      std::string bytes(8, '\0');
      uint64_t v = static_cast<uint64_t>(op.result.counter);
      for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
      return bytes;
    }
    // A delete leaves no value, which matches a final state whose value is empty.
    default: return std::nullopt;
  }
}

std::string ShowState(const KeyState& s) {
  if (!s.value) return "version " + std::to_string(s.version) + (s.version < 0 ? " (absent)" : " (deleted)");
  return "version " + std::to_string(s.version) + " value " + ShowBytes(*s.value);
}

Finding Lost(const std::string& key, std::string text, std::vector<uint64_t> ids) {
  return Finding{.check = "lost write", .partition = "key " + key, .text = std::move(text), .op_ids = std::move(ids)};
}

}  // namespace

// Tests each acknowledged write against the final version and value, then compares the number of
// writes with the rise in version. Keys without a final read are passed over.
CheckReport CheckNoLostWrites(const History& history, const std::map<std::string, KeyState>& final_state,
                              const std::map<std::string, KeyState>& initial_keys) {
  std::map<std::string, std::vector<const Op*>> acked;
  for (const Op& op : history) {
    // Only kOk counts, since any other outcome does not prove that the write took effect. The
    // pointers refer into `history`, which must stay unchanged during the check.
    if (!op.IsLockOp() && IsKeyWrite(op) && op.result.outcome == Outcome::kOk) acked[op.key].push_back(&op);
  }
  CheckReport report;
  for (const auto& [key, final] : final_state) {
    auto it = acked.find(key);
    if (it == acked.end()) continue;
    std::vector<const Op*>& writes = it->second;
    // Completion order makes writes.back() the last acknowledged write, named in the count finding
    // below.
    std::sort(writes.begin(), writes.end(), [](const Op* a, const Op* b) { return a->complete_ns < b->complete_ns; });
    bool lost = false;
    for (const Op* w : writes) {
      const int64_t v = NewVersion(*w);
      if (v == kNoVersion) continue;
      // A version below the final one proves nothing here, as a later write may have replaced it;
      // only a higher version, or an equal one with another value, is a loss.
      if (v > final.version) {
        report.findings.push_back(Lost(key,
                                       "acknowledged write " + w->ToString() + " made version " + std::to_string(v) +
                                           ", the final read found " + ShowState(final),
                                       {w->id}));
        lost = true;
      } else if (v == final.version && LeftValue(*w) != final.value) {
        report.findings.push_back(Lost(key,
                                       "acknowledged write " + w->ToString() + " made version " + std::to_string(v) +
                                           ", but the final read found " + ShowState(final) +
                                           " (overwritten at the same version)",
                                       {w->id}));
        lost = true;
      }
    }
    // An absent key starts at -1, so its first write, making version 0, counts as a rise of one.
    int64_t initial = -1;
    if (auto in = initial_keys.find(key); in != initial_keys.end()) initial = in->second.version;
    const int64_t applied = final.version - initial;
    // Catches writes that share a version below the final one. From -1 to 1 is a rise of 2, so
    // three acknowledged writes are one too many. A larger rise is accepted, since unacknowledged
    // writes may have applied.
    if (!lost && applied < static_cast<int64_t>(writes.size())) {
      const Op* last = writes.back();
      std::ostringstream text;
      text << writes.size() << " writes were acknowledged but the version rose by " << applied << " (from "
           << initial << " to " << final.version << "); the last acknowledged: " << last->ToString();
      report.findings.push_back(Lost(key, text.str(), {last->id}));
    }
  }
  if (!report.findings.empty()) report.verdict = Verdict::kViolation;
  return report;
}

CheckReport CheckSingleMaster(const std::vector<LeaseInterval>& input) {
  std::vector<LeaseInterval> leases = input;
  // Sorting by start lets the overlap test assume that a starts no later than b.
  std::stable_sort(leases.begin(), leases.end(),
                   [](const LeaseInterval& a, const LeaseInterval& b) { return a.start_ns < b.start_ns; });
  auto show = [](const LeaseInterval& l) {
    std::ostringstream o;
    o << "node " << l.node << " incarnation " << l.incarnation << " [" << l.start_ns << ", ";
    if (l.end_ns == kNoTime) {
      o << "-)";
    } else {
      o << l.end_ns << ")";
    }
    return o.str();
  };
  CheckReport report;
  auto add = [&](std::string text) {
    report.findings.push_back(Finding{.check = "single master", .text = std::move(text)});
  };
  int64_t max_incarnation = std::numeric_limits<int64_t>::min();
  for (size_t j = 0; j < leases.size(); ++j) {
    const LeaseInterval& b = leases[j];
    if (b.end_ns < b.start_ns) add("interval ends before it starts: " + show(b));
    // Every earlier lease is tried, not just the neighbour: with [0, 100), [10, 20) and [30, 40),
    // the third overlaps only the first.
    for (size_t i = 0; i < j; ++i) {
      const LeaseInterval& a = leases[i];
      const bool same = a.node == b.node && a.incarnation == b.incarnation;
      // Ends are exclusive, so [10, 20) and [20, 30) do not overlap. The second condition leaves
      // out an empty or reversed b. An open end, kNoTime, has to compare above real times for this
      // and the min below.
      if (!same && a.end_ns > b.start_ns && b.end_ns > b.start_ns) {
        const int64_t overlap_end = std::min(a.end_ns, b.end_ns);
        std::ostringstream text;
        text << "two masters at once from " << b.start_ns << " to "
             << (overlap_end == kNoTime ? std::string("the end") : std::to_string(overlap_end)) << ": " << show(a)
             << " and " << show(b) << (a.node == b.node ? " (two incarnations of one node)" : "");
        add(text.str());
      }
    }
    if (j > 0) {
      const LeaseInterval& a = leases[j - 1];
      const bool same = a.node == b.node && a.incarnation == b.incarnation;
      // Compared with the highest so far, not the previous lease: after incarnations 5, 7 and 6,
      // an 7 from another node still fails, as equal is not higher.
      if (!same && b.incarnation <= max_incarnation) {
        add("a new mastership without a higher incarnation: " + show(b) + " after " + show(a) +
            " (highest so far " + std::to_string(max_incarnation) + ")");
      }
    }
    // Raised after the test, so that b is not measured against itself.
    max_incarnation = std::max(max_incarnation, b.incarnation);
  }
  if (!report.findings.empty()) report.verdict = Verdict::kViolation;
  return report;
}

}  // namespace velantra::tolvane::qa
