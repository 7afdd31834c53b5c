/*
 * Tracks outstanding operations by storing released ids as ranges, so the oldest outstanding id is
 * the one just after the released range that starts at 0. One timestamp serves as the hang clock
 * of that id. It restarts when an id is allocated with none outstanding, when a release moves the
 * oldest on, and when the oldest reports progress.
 */
#include "open_util/base/operation_id_issuer.h"

#include <glog/logging.h>

namespace velantra {

OperationIdIssuer::OperationIdIssuer(std::function<int64_t()> now_usecs_getter,
                                     std::function<int()> hung_time_secs_getter)
    : now_usecs_getter_(std::move(now_usecs_getter)),
      hung_time_secs_getter_(std::move(hung_time_secs_getter)) {
  CHECK(hung_time_secs_getter_);
}

int64_t OperationIdIssuer::Allocate() {
  if (NoneOutstanding()) last_progress_usecs_ = now_usecs_getter_();
  return next_id_++;
}

bool OperationIdIssuer::Release(int64_t id) {
  if (id < 0 || id >= next_id_ || released_ids_.HasRange(id, 1)) {
    LOG(ERROR) << "Refusing to release operation id " << id
               << (id >= 0 && id < next_id_ ? " twice" : " never allocated")
               << " (next id " << next_id_ << ")";
    return false;
  }
  released_ids_.Add(id, 1);
  // True only if this release closed the gap at the front: with 1 already released, releasing 0
  // moves the contiguous end from -1 to 1, and id 2 inherits a fresh clock.
  if (id <= LatestContiguousReleasedOpId() && !NoneOutstanding()) {
    last_progress_usecs_ = now_usecs_getter_();
  }
  return true;
}

void OperationIdIssuer::ReportProgress(int64_t id) {
  if (id == LatestContiguousReleasedOpId() + 1) {
    last_progress_usecs_ = now_usecs_getter_();
  }
}

int64_t OperationIdIssuer::HungOperationId() const {
  const int64_t oldest = LatestContiguousReleasedOpId() + 1;
  if (oldest == next_id_) return -1;
  const int64_t hung_usecs =
      static_cast<int64_t>(hung_time_secs_getter_()) * 1000000;
  // Exactly the hang time without progress is not yet a hang.
  if (last_progress_usecs_ + hung_usecs >= now_usecs_getter_()) return -1;
  return oldest;
}

int64_t OperationIdIssuer::LatestContiguousReleasedOpId() const {
  const auto& ranges = released_ids_.range_start_map();
  if (ranges.empty() || ranges.begin()->first != 0) return -1;
  // The stored range end is exclusive: ids 0 and 1 are held as 0 -> 2, which gives 1.
  return ranges.begin()->second.first - 1;
}

}  // namespace velantra
