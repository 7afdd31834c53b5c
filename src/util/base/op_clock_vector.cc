/*
 * Merges clocks so that the newest pair per constituent wins. Single clocks, whole vectors and
 * parsed lists all pass through AddInl, the one place where pairs are compared and stored. Update
 * chains parsing, expiry, adding and serializing on a local vector.
 */
#include "util/base/op_clock_vector.h"

#include "open_util/base/string_util.h"

namespace velantra {

bool OpClockVector::Add(const OpClock& clock) {
  return AddInl(clock.constituent_id(), clock.incarnation_id(),
                clock.operation_id());
}

bool OpClockVector::AddInl(const int64_t& constituent_id,
                           const int64_t& incarnation_id,
                           const int64_t& operation_id) {
  // One lookup serves both cases: an existing pair is left alone, an absent one starts at (0, 0).
  auto& stored = clocks_.try_emplace(constituent_id, 0, 0).first->second;
  const std::pair<int64_t, int64_t> given(incarnation_id, operation_id);
  // Pairs compare by incarnation first: (2, 1) beats (1, 9), and an equal pair does not advance.
  if (given > stored) {
    stored = given;
    return true;
  }
  return false;
}

bool OpClockVector::Add(const OpClockVector& other) {
  bool advanced = false;
  for (const auto& [constituent, clock] : other.clocks_) {
    advanced |= AddInl(constituent, clock.first, clock.second);
  }
  return advanced;
}

void OpClockVector::Parse(const std::vector<OpClock>& clocks) {
  Clear();
  for (const auto& clock : clocks) Add(clock);
}

void OpClockVector::Parse(const OpClockField& clocks) {
  Clear();
  for (const auto& clock : clocks) Add(clock);
}

void OpClockVector::Serialize(OpClockField* clocks) const {
  clocks->Clear();
  clocks->Reserve(static_cast<int>(clocks_.size()));
  for (const auto& [constituent, clock] : clocks_) {
    OpClock* out = clocks->Add();
    out->set_constituent_id(constituent);
    out->set_incarnation_id(clock.first);
    out->set_operation_id(clock.second);
  }
}

void OpClockVector::ExpireOlderThan(const OpClockVector& other) {
  std::vector<int64_t> expired;
  for (const auto& [constituent, clock] : clocks_) {
    const auto it = other.clocks_.find(constituent);
    // Strictly older only: equal clocks stay, as do constituents that other lacks.
    if (it != other.clocks_.end() && clock < it->second) {
      expired.push_back(constituent);
    }
  }
  // Erased after the loop, since erasing the current entry would break the iteration.
  for (int64_t constituent : expired) clocks_.erase(constituent);
}

bool OpClockVector::Equals(const OpClockVector& other) const {
  // With equal sizes, looking up one side's entries is enough.
  if (clocks_.size() != other.clocks_.size()) return false;
  for (const auto& [constituent, clock] : clocks_) {
    const auto it = other.clocks_.find(constituent);
    if (it == other.clocks_.end() || it->second != clock) return false;
  }
  return true;
}

std::string OpClockVector::ToString() const {
  std::string out;
  // Three 64-bit numbers need at most 20 characters each and the punctuation 8, so 70 covers an
  // entry's 68.
  out.reserve(70 * clocks_.size() + 2);
  out += "[";
  for (const auto& [constituent, clock] : clocks_) {
    StringPrintf(&out, "(%ld, %ld, %ld), ", static_cast<long>(constituent),
                 static_cast<long>(clock.first),
                 static_cast<long>(clock.second));
  }
  out += "]";
  return out;
}

void OpClockVector::Update(const OpClockField& current,
                           const OpClockVector& expire_against,
                           const OpClock& clock, OpClockField* output) {
  OpClockVector merged;
  merged.Parse(current);
  merged.ExpireOlderThan(expire_against);
  // Added after the expiry, so the new clock stays even if expire_against is ahead of it.
  merged.Add(clock);
  merged.Serialize(output);
}

}  // namespace velantra
