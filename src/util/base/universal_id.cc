#include "util/base/universal_id.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"

namespace velantra {

bool ToUniversalId(const std::string& text, UniversalIdProto* proto) {
  const auto pieces = Split(text, ":", true, true);
  if (pieces.size() != 3) return false;
  int64_t value = 0;
  if (!ToInteger<int64_t>(pieces[0].c_str(), &value, 10) || value < 0) {
    return false;
  }
  proto->set_cluster_id(value);
  if (!ToInteger<int64_t>(pieces[1].c_str(), &value, 10) || value < 0) {
    return false;
  }
  proto->set_cluster_incarnation_id(value);
  if (!ToInteger<int64_t>(pieces[2].c_str(), &value, 10)) return false;
  proto->set_object_id(value);
  return true;
}

UniversalIdProto StringToUniversalIdProto(const std::string& uid_str) {
  UniversalIdProto proto;
  CHECK(ToUniversalId(uid_str, &proto))
      << "Failed to populate universal id proto for " << uid_str;
  return proto;
}

UniversalIdProto CreateUniversalId(int64_t object_id, int64_t cluster_id,
                                   int64_t cluster_incarnation_id) {
  UniversalIdProto proto;
  proto.set_cluster_id(cluster_id);
  proto.set_cluster_incarnation_id(cluster_incarnation_id);
  proto.set_object_id(object_id);
  return proto;
}

std::string UniversalIdToString(const UniversalIdProto& proto) {
  return StringPrintf("%ld:%ld:%ld", static_cast<long>(proto.cluster_id()),
                      static_cast<long>(proto.cluster_incarnation_id()),
                      static_cast<long>(proto.object_id()));
}

size_t UniversalIdHasher::operator()(const UniversalIdProto& id) const {
  constexpr uint64_t kMul = 0xc6a4a7935bd1e995ULL;
  uint64_t h = 0;
  for (int64_t field :
       {id.cluster_id(), id.cluster_incarnation_id(), id.object_id()}) {
    uint64_t k = static_cast<uint64_t>(field);
    k *= kMul;
    k ^= k >> 47;
    k *= kMul;
    h ^= k;
    h *= kMul;
    h += 0xe6546b64;
  }
  return static_cast<size_t>(h);
}

}  // namespace velantra
