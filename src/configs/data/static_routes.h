// Static routes: the older cluster-wide list, else the zone groups' routes.
#pragma once

#include <cstdint>
#include <vector>

#include "configs/cluster_config.pb.h"
#include "configs/node_network.pb.h"

namespace velantra::configs::data {

// The converted older routes when there are any (whatever the node), else
// the routes of every zone group (node -1) or of the node's zone group;
// the latter are the record's own.
std::vector<RouteConfig> GetStaticRoutes(const ClusterConfigProto& record, int64_t node_id);
// Replaces the route of the same destination, else appends, in the named
// group ("" is "defaultZone"); no such group: nothing.
void AddStaticRoute(ClusterConfigProto* record, const RouteConfig& route, const std::string& node_group);
void DeleteStaticRoute(ClusterConfigProto* record, const RouteConfig& route, const std::string& node_group);
void ClearAllStaticRoutes(ClusterConfigProto* record);

}  // namespace velantra::configs::data
