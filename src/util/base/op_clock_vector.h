// A vector clock: per constituent, the newest (incarnation, operation) seen.
// A plain value type without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <google/protobuf/repeated_field.h>

#include "util/base/op_clock.pb.h"

namespace velantra {

class OpClockVector {
 public:
  using OpClockField = google::protobuf::RepeatedPtrField<OpClock>;

  // True when the constituent's clock advanced. An absent constituent is
  // entered at (0, 0) first, so it stays even when the clock is not newer.
  bool Add(const OpClock& clock);
  bool AddInl(const int64_t& constituent_id, const int64_t& incarnation_id,
              const int64_t& operation_id);
  // True when at least one constituent advanced.
  bool Add(const OpClockVector& other);

  // Replaces the contents with the merge of the clocks.
  void Parse(const std::vector<OpClock>& clocks);
  void Parse(const OpClockField& clocks);

  // One clock per constituent, in no particular order.
  void Serialize(OpClockField* clocks) const;

  // Drops the entries older than other's clock of the same constituent.
  void ExpireOlderThan(const OpClockVector& other);

  void RemoveConstituent(int64_t constituent_id) { clocks_.erase(constituent_id); }

  bool Equals(const OpClockVector& other) const;

  // "[(c, i, o), (c, i, o), ]"
  std::string ToString() const;

  void Clear() { clocks_.clear(); }
  size_t size() const { return clocks_.size(); }

  // Parses current, expires against expire_against, adds clock and writes
  // the result to *output (which may be current itself).
  static void Update(const OpClockField& current,
                     const OpClockVector& expire_against, const OpClock& clock,
                     OpClockField* output);

  const std::unordered_map<int64_t, std::pair<int64_t, int64_t>>& clocks()
      const {
    return clocks_;
  }

 private:
  // constituent id -> (incarnation id, operation id)
  std::unordered_map<int64_t, std::pair<int64_t, int64_t>> clocks_;
};

}  // namespace velantra
