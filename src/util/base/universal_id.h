// Text form, factory and container functors of universal ids
// ("cluster:incarnation:object").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "util/base/universal_id.pb.h"

namespace velantra {

// Parses "cluster_id:cluster_incarnation_id:object_id" (blanks around the
// numbers and empty pieces allowed; the first two must not be negative).
// Fields parsed before a failing piece stay set.
bool ToUniversalId(const std::string& text, UniversalIdProto* proto);

// As ToUniversalId; fatal when the text is not a universal id.
UniversalIdProto StringToUniversalIdProto(const std::string& uid_str);

// Note the order: the object id first.
UniversalIdProto CreateUniversalId(int64_t object_id, int64_t cluster_id,
                                   int64_t cluster_incarnation_id);

std::string UniversalIdToString(const UniversalIdProto& proto);

struct UniversalIdHasher {
  size_t operator()(const UniversalIdProto& id) const;
  size_t operator()(const UniversalIdProto* id) const { return (*this)(*id); }
  size_t operator()(const std::shared_ptr<const UniversalIdProto>& id) const {
    return (*this)(*id);
  }
};

struct UniversalIdComparator {
  bool operator()(const UniversalIdProto& a, const UniversalIdProto& b) const {
    return a.cluster_id() == b.cluster_id() &&
           a.cluster_incarnation_id() == b.cluster_incarnation_id() &&
           a.object_id() == b.object_id();
  }
  bool operator()(const UniversalIdProto* a, const UniversalIdProto* b) const {
    return (*this)(*a, *b);
  }
  bool operator()(const std::shared_ptr<const UniversalIdProto>& a,
                  const std::shared_ptr<const UniversalIdProto>& b) const {
    return (*this)(*a, *b);
  }
};

struct UniversalIdIsLess {
  bool operator()(const UniversalIdProto& a, const UniversalIdProto& b) const {
    if (a.cluster_id() != b.cluster_id()) return a.cluster_id() < b.cluster_id();
    if (a.cluster_incarnation_id() != b.cluster_incarnation_id()) {
      return a.cluster_incarnation_id() < b.cluster_incarnation_id();
    }
    return a.object_id() < b.object_id();
  }
  bool operator()(const UniversalIdProto* a, const UniversalIdProto* b) const {
    return (*this)(*a, *b);
  }
  bool operator()(const std::shared_ptr<const UniversalIdProto>& a,
                  const std::shared_ptr<const UniversalIdProto>& b) const {
    return (*this)(*a, *b);
  }
};

struct UniversalIdIsGreater {
  template <typename T>
  bool operator()(const T& a, const T& b) const {
    return UniversalIdIsLess()(b, a);
  }
};

}  // namespace velantra
