/*
 * Reads and edits the static routes kept in a cluster config record. Reads take the deprecated
 * list if it has entries and otherwise collect routes from zone groups, while add and delete touch
 * only the group routes, so a route added while the deprecated list is non-empty is stored but not
 * returned. ClearAllStaticRoutes empties both places. The ClusterConfig methods go through
 * GetStaticRoutes and work on the copies it returns.
 */
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the older route list

#include "configs/data/static_routes.h"

#include <glog/logging.h>

#include "configs/converters/converters.h"
#include "configs/data/cluster_config.h"
#include "configs/data/groups.h"
#include "configs/node_network_rules.h"
#include "util/utils/ip_util.h"

namespace velantra::configs::data {

std::vector<RouteConfig> GetStaticRoutes(const ClusterConfigProto& record, int64_t node_id) {
  std::vector<RouteConfig> out;
  // The two sources are never merged: one deprecated entry is enough to hide the routes of every
  // group.
  if (record.deprecated_static_route_vec_size() > 0) {
    for (const auto& r : record.deprecated_static_route_vec()) out.push_back(converters::ConvertStaticRouteToRouteConfig(r));
    return out;
  }
  std::vector<const NodeGroup*> groups;
  if (node_id == -1) {
    groups = GetNodeGroups(record, configs::kZone);
  } else if (const NodeGroup* g = GetNodeGroupForGivenNode(record, configs::kZone, node_id)) {
    // A node in no zone group leaves the list empty, and so the result.
    groups.push_back(g);
  }
  for (const NodeGroup* g : groups) {
    if (g->has_zone()) out.insert(out.end(), g->zone().route_vec().begin(), g->zone().route_vec().end());
  }
  return out;
}

void AddStaticRoute(ClusterConfigProto* record, const RouteConfig& route, const std::string& node_group) {
  const std::string name = configs::RouteGroupName(node_group);
  for (auto& g : *record->mutable_network_config()->mutable_node_group_vec()) {
    if (g.name() != name) continue;
    auto* routes = g.mutable_zone()->mutable_route_vec();
    bool replaced = false;
    for (auto& stored : *routes) {
      // A match is overwritten in its own slot, which keeps the order that
      // GetStaticRouteContainingIp relies on for its first match.
      if (configs::IsSameRoute(stored, route)) {
        stored = route;
        replaced = true;
        break;
      }
    }
    if (replaced) return;
    *routes->Add() = route;
  }
}

void DeleteStaticRoute(ClusterConfigProto* record, const RouteConfig& route, const std::string& node_group) {
  const std::string name = configs::RouteGroupName(node_group);
  for (auto& g : *record->mutable_network_config()->mutable_node_group_vec()) {
    if (g.name() != name) continue;
    if (!g.has_zone() || g.zone().route_vec().empty()) {
      LOG(INFO) << "No routes available to delete.";
      continue;
    }
    // Routes to keep go into a second list, so duplicates are dropped together: deleting A from A,
    // B, A keeps one of three, and the differing sizes end the search at this group.
    google::protobuf::RepeatedPtrField<RouteConfig> kept;
    for (const auto& stored : g.zone().route_vec()) {
      if (!configs::IsSameRoute(stored, route)) *kept.Add() = stored;
    }
    const bool removed = kept.size() != g.zone().route_vec_size();
    g.mutable_zone()->mutable_route_vec()->Swap(&kept);
    if (removed) return;
  }
}

void ClearAllStaticRoutes(ClusterConfigProto* record) {
  record->clear_deprecated_static_route_vec();
  for (auto& g : *record->mutable_network_config()->mutable_node_group_vec()) {
    // Groups are picked by type here, not by name as in add and delete.
    if (g.type() != configs::kZone) continue;
    if (!g.has_zone() || g.zone().route_vec().empty()) {
      LOG(INFO) << "No routes available to delete.";
      continue;
    }
    g.mutable_zone()->clear_route_vec();
  }
}

std::vector<RouteConfig> ClusterConfig::GetAllStaticRoutes() const {
  return proto_ ? GetStaticRoutes(*proto_, -1) : std::vector<RouteConfig>{};
}

std::vector<RouteConfig> ClusterConfig::GetLocalStaticRoutes() {
  const ClusterConfigProto::Node* local = nodes_ ? nodes_->GetCurrentNode() : nullptr;
  if (local == nullptr || proto_ == nullptr) return {};
  return GetStaticRoutes(*proto_, local->id());
}

// Gives one element per route, in the order of GetAllStaticRoutes, with nullopt holding the place
// of a route without a destination.
std::vector<std::optional<Subnet>> ClusterConfig::GetAllRoutesDestSubnets() const {
  std::vector<std::optional<Subnet>> out;
  for (const auto& r : GetAllStaticRoutes()) {
    out.push_back(r.has_dest_network() ? std::optional(r.dest_network()) : std::nullopt);
  }
  return out;
}

// An unparsable IP gives an error, while an IP that no route covers gives nullopt with an empty
// error, so callers need to check both halves.
std::pair<std::optional<RouteConfig>, utils::Err> ClusterConfig::GetStaticRouteContainingIp(const std::string& ip) const {
  const auto parsed = utils::ParseIp(ip);
  if (!parsed) return {std::nullopt, utils::Err("Invalid IP specified.")};
  for (const auto& r : GetAllStaticRoutes()) {
    if (!r.has_dest_network()) continue;
    const auto subnet = converters::ConvertNetworkConfigSubnetToSubnetProto(&r.dest_network());
    auto [network, err] = converters::ConvertSubnetProtoToSubnet(subnet.get());
    // A destination that cannot be converted is logged and passed over, so one bad route does not
    // end the lookup.
    if (err) {
      LOG(WARNING) << err.text();
      continue;
    }
    if (network->Contains(*parsed)) return {r, {}};
  }
  return {std::nullopt, {}};
}

}  // namespace velantra::configs::data
