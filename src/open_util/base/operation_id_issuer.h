// Hands out increasing operation ids, takes them back in any order, and
// tells a periodic hang check whether the oldest unfinished operation has
// shown no progress for too long. No lock: owners call it under theirs.
#pragma once

#include <cstdint>
#include <functional>

#include "open_util/base/disjoint_range_set.h"

namespace velantra {

class OperationIdIssuer {
 public:
  OperationIdIssuer(std::function<int64_t()> now_usecs_getter,
                    std::function<int()> hung_time_secs_getter);

  // A new id: 0, 1, 2, ...
  int64_t Allocate();

  // The operation with this id finished. An id released twice or never
  // allocated is refused (logged, false) so that it cannot hide a hang.
  bool Release(int64_t id);

  // Progress of the oldest outstanding id restarts its hang clock; progress
  // of other ids is ignored.
  void ReportProgress(int64_t id);

  // The oldest outstanding id when it has shown no progress for longer than
  // the hang time, else -1.
  int64_t HungOperationId() const;

  // L: ids 0 ... L are all released (-1 when 0 is not).
  int64_t LatestContiguousReleasedOpId() const;

 private:
  bool NoneOutstanding() const {
    return LatestContiguousReleasedOpId() + 1 == next_id_;
  }

  std::function<int64_t()> now_usecs_getter_;
  std::function<int()> hung_time_secs_getter_;
  int64_t next_id_ = 0;
  DisjointRangeSet released_ids_;
  int64_t last_progress_usecs_ = 0;
};

}  // namespace velantra
