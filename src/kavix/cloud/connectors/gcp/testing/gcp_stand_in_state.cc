// What the stand-in holds that a cluster makes, for a road that checks
// nothing of a destroyed cluster stays behind and another cluster is left
// alone.

#include <string>

#include <json/json.h>

#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in_disks.h"

namespace velantra::kavix::cloud::gcp::testing {

std::string GcpStandIn::StateJson() const {
  Json::Value state(Json::objectValue);
  const auto list = [&state](const char* name, const std::vector<std::string>& items) {
    Json::Value& v = state[name] = Json::Value(Json::arrayValue);
    for (const auto& item : items) v.append(item);
  };
  state["instances"] = Json::Value(Json::arrayValue);
  state["states"] = Json::Value(Json::objectValue);
  for (const auto& [name, status] : disks_->InstanceStatuses()) {
    state["instances"].append(name);
    state["states"][name] = status;
  }
  list("disks", disks_->DiskNames());
  list("addresses", mutate_.AddressNames());
  list("images", ImageNames());
  list("objects", mutate_.ObjectNames());
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, state);
}

}  // namespace velantra::kavix::cloud::gcp::testing
