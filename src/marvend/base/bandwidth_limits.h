#pragma once

// The rate limits of a configured bandwidth limit laid out over a span of
// time, evaluated in the limit's own time zone.

#include <cstdint>
#include <map>

#include "configs/cluster_config.pb.h"

namespace velantra::marvend {

// Timeline of (t, rate): `rate` (bytes per second, -1 for no limit) applies
// up to and including microsecond t, after the previous entry (or
// `start_usecs`). Change windows apply in list order, later ones winning
// where they overlap; a window that ends before it starts on the same day
// is dropped. A null limit gives {(end_usecs, -1)}.
std::map<int64_t, int64_t> GetBWLimitsInTimeWindow(
    const configs::ClusterConfigProto_BandwidthLimit* limit, int64_t start_usecs,
    int64_t end_usecs);

}  // namespace velantra::marvend
