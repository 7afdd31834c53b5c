// The service-identity switch of the node firewall settings.
#pragma once

#include <cstdint>
#include <vector>

#include "util/utils/file_util.h"

namespace velantra::utils {

struct ServiceIdentity {
  bool GlobalEnabled = false;
  std::vector<uint32_t> DisabledPortsVec;

  // "globalEnabled", then "disabledPorts" unless empty.
  OrderedJson ToJson() const;
  void FromJson(const Json::Value& v);
  bool operator==(const ServiceIdentity&) const = default;
};

}  // namespace velantra::utils
