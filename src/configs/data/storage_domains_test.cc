#include <gtest/gtest.h>

#include "configs/cluster_config_rules.h"
#include "configs/data/cluster_config.h"
#include "util/utils/err.h"

namespace velantra::configs::data {
namespace {

using ViewPool = ClusterConfigProto::ViewPool;
using Proxy = ClusterConfigProto::ProxyServerConfig;
using Ids = std::vector<int64_t>;

ViewPool* AddPool(ClusterConfigProto* r, int64_t id, const std::string& name, int64_t partition,
                  std::vector<std::string> tenants = {}) {
  auto* p = r->add_view_pool_vec();
  p->set_id(id);
  p->set_name(name);
  p->set_cluster_partition_id(partition);
  for (auto& t : tenants) p->add_tenant_id_vec(t);
  return p;
}

ClusterConfigPtr Wrap(ClusterConfigProto* r) {
  auto [c, err] = NewClusterConfig(r, 1);
  EXPECT_FALSE(err) << err.text();
  return std::move(c);
}

Ids IdsOf(const std::vector<ViewPool*>& pools) {
  Ids out;
  for (const auto* p : pools) out.push_back(p == nullptr ? -1 : p->id());
  return out;
}

TEST(TextTest, EqualFoldIsSimpleCaseFolding) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } kCases[] = {
      {"Default", "DEFAULT", true},
      {"Straße", "STRASSE", false},  // ß to ss is full folding only
      {"straße", "STRAẞE", true},    // capital sharp s folds simply to ß
      {"ı", "I", false},             // dotless i has no simple folding to i
      {"İ", "i", false},             // nor has dotted capital I
      {"\u212A", "k", true},         // Kelvin sign
      {"ſ", "S", true},              // long s
      {"Ωmega", "ωMEGA", true},
      {"a", "ab", false},
      {"", "", true},
      {"\xff", "\xfe", true},  // both invalid: U+FFFD
  };
  for (const auto& c : kCases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(TenantsTest, HierarchyIsTheTenantOrWhatIsBelowItsSeparator) {
  const struct {
    const char* key;
    const char* tenant;
    bool in;
  } kCases[] = {
      {"t1", "t1", true},    {"t1/x", "t1", true}, {"t10", "t1", false}, {"", "t1", false},
      {"t1/x", "t1/", true}, {"t1", "t1/", false}, {"", "", true},       {"t10", "", true},
  };
  for (const auto& c : kCases) EXPECT_EQ(InTenantHierarchy(c.key, c.tenant), c.in) << c.key << " in " << c.tenant;
}

TEST(StorageDomainsTest, TenantsFromVaultsAndTenantListings) {
  ClusterConfigProto r;
  AddPool(&r, 1, "Default", 1);
  AddPool(&r, 2, "a", 1, {"t1"});
  AddPool(&r, 3, "b", 1, {"t1/x", "t1"});
  AddPool(&r, 4, "c", 2, {"t10"});
  AddPool(&r, 5, "cloud", 2, {"t1"})->set_cloud_domain_id(70);
  AddPool(&r, 6, "unset domain", 2);  // default -1 is not a domain
  auto* vault = r.add_vault_vec();
  vault->add_cloud_domain_vec()->set_domain_id(70);
  vault->add_tenant_id_vec("t1");
  vault->add_tenant_id_vec("t2");
  auto* other = r.add_vault_vec();
  other->add_cloud_domain_vec()->set_domain_id(-1);
  other->add_tenant_id_vec("t3");
  ClusterConfigPtr c = Wrap(&r);
  ViewPoolesConfig* pools = c->GetViewPooles();

  // Building wrote the vault's tenants into the caller's record, once each.
  EXPECT_EQ(std::vector<std::string>(r.view_pool_vec(4).tenant_id_vec().begin(), r.view_pool_vec(4).tenant_id_vec().end()),
            (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(r.view_pool_vec(5).tenant_id_vec_size(), 0);

  EXPECT_EQ(pools->GetViewPoolIdsForTenant(std::nullopt), (Ids{1, 6}));
  EXPECT_EQ(IdsOf(pools->GetAllViewPoolesForTenant("")), (Ids{1, 6}));
  EXPECT_EQ(pools->GetViewPoolIdsForTenant("t2"), (Ids{5}));
  EXPECT_TRUE(pools->GetViewPoolIdsForTenant("none").empty());
  EXPECT_EQ(pools->GetViewPoolIdsForTenantHierarchy("t1"), (Ids{2, 3, 5}));  // not t10's 4
  EXPECT_EQ(pools->GetViewPoolIdsForTenantHierarchy("t1/x"), (Ids{3}));
  EXPECT_EQ(pools->GetViewPoolIdsForTenantHierarchy(std::nullopt), (Ids{1, 6, 2, 3, 5, 4}));
  EXPECT_EQ(pools->GetViewPoolByName("DEFAULT"), &r.view_pool_vec(0));
  EXPECT_EQ(pools->GetViewPoolByName("nosuch"), nullptr);
  EXPECT_EQ(pools->GetViewPool(4), &r.view_pool_vec(3));
  EXPECT_EQ(pools->GetViewPool(99), nullptr);

  // The VLANs follow the same hierarchy rule.
  for (const char* tenant : {"t1", "t1/x", "t10", ""}) {
    auto* v = r.add_cluster_network_vec();
    v->set_interface_group(std::string("g") + std::to_string(r.cluster_network_vec_size()));
    v->set_tenant_id(tenant);
  }
  ClusterConfigPtr again = Wrap(&r);
  EXPECT_EQ(again->GetVlans()->GetAllVlansForTenantHierarchy("t1").size(), 2u);
}

TEST(StorageDomainsTest, PartitionListingsAndUpdates) {
  ClusterConfigProto r;
  AddPool(&r, 1, "keep", 7);
  AddPool(&r, 2, "ok to remove", 7)->mutable_removal_state()->set_status(ClusterConfigProto::RemovalState::kOkToRemove);
  AddPool(&r, 3, "hidden", 7)->set_tarquel_internal(true);
  AddPool(&r, 4, "shown", 7)->set_tarquel_internal(false);
  AddPool(&r, 5, "zolt", 7)->set_zolt_internal(true);
  AddPool(&r, 6, "marked but kept", 7)->mutable_removal_state()->set_status(ClusterConfigProto::RemovalState::kDontRemove);
  ClusterConfigPtr c = Wrap(&r);
  ViewPoolesConfig* pools = c->GetViewPooles();
  EXPECT_EQ(pools->GetIdsOfViewPoolesInClusterPartition(7, false, false), (Ids{1, 4, 6}));
  EXPECT_EQ(pools->GetIdsOfViewPoolesInClusterPartition(7, true, false), (Ids{1, 2, 4, 6}));
  EXPECT_EQ(pools->GetIdsOfViewPoolesInClusterPartition(7, false, true), (Ids{1, 3, 4, 5, 6}));
  EXPECT_EQ(pools->GetIdsOfViewPoolesInClusterPartition(7, true, true), (Ids{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(pools->GetIdsOfViewPoolesInClusterPartition(8, true, true).empty());
  EXPECT_EQ(pools->GetNamesOfViewPoolesInClusterPartition(7, false, false),
            (std::vector<std::string>{"keep", "shown", "marked but kept"}));

  ViewPool changed = r.view_pool_vec(1);
  changed.set_cluster_partition_id(8);
  pools->UpdateViewPool(changed);
  EXPECT_EQ(pools->at(1).cluster_partition_id(), 8);  // same place
  ViewPool fresh;
  fresh.set_id(9);
  fresh.set_name("new");
  ViewPool fresh_later = fresh;
  fresh_later.set_name("newer");
  pools->UpdateViewPoolList({fresh, fresh_later});  // both appended; the index finds the later
  EXPECT_EQ(pools->size(), 8);
  EXPECT_EQ(pools->GetViewPool(9)->name(), "newer");
  EXPECT_THROW(pools->UpdateViewPoolList({}), utils::FatalStop);
  c->UpdateViewPooles(*pools);
  EXPECT_EQ(r.view_pool_vec_size(), 8);
}

TEST(RemoteClustersTest, LookupsAndEdits) {
  ClusterConfigProto r;
  for (int64_t id : {11, 12, 13}) {
    auto* rc = r.add_remote_cluster_vec();
    rc->set_cluster_id(id);
    rc->set_name(id == 11 ? "Peer" : "p" + std::to_string(id));
  }
  auto* first = r.mutable_remote_cluster_vec(0);
  first->add_network_interface_id_vec(3);
  first->add_network_interface_id_vec(4);
  first->set_vlan_interface_name("bond0.10");
  first->add_proxy_endpt_vec()->set_ip("10.0.0.1");
  first->add_proxy_endpt_vec()->set_ip("10.0.0.2");
  first->add_cluster_endpoints("10.0.1.9");
  ClusterConfigPtr c = Wrap(&r);
  RemoteClustersConfig* rcs = c->GetRemoteClusters();
  for (const char* key : {"3", "4", "bond0.10"}) {
    ASSERT_EQ(rcs->GetRemoteClustersByIfaceName(key).size(), 1u) << key;
    EXPECT_EQ(rcs->GetRemoteClustersByIfaceName(key)[0]->cluster_id(), 11);
  }
  EXPECT_TRUE(rcs->GetRemoteClustersByIfaceName("").empty());  // no interface group
  EXPECT_EQ(rcs->GetAllEndpoints(11), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.1.9"}));
  EXPECT_TRUE(rcs->GetAllEndpoints(99).empty());
  EXPECT_EQ(rcs->GetRemoteClusterByName("Peer")->cluster_id(), 11);
  EXPECT_EQ(rcs->GetRemoteClusterByName("peer"), nullptr);

  EXPECT_TRUE(rcs->DeleteRemoteCluster(12));
  EXPECT_FALSE(rcs->DeleteRemoteCluster(12));
  ASSERT_EQ(rcs->size(), 2);
  EXPECT_EQ(rcs->at(1).cluster_id(), 13);
  EXPECT_EQ(rcs->GetRemoteCluster(13), &rcs->at(1));
  ClusterConfigProto::RemoteCluster renamed = rcs->at(0);
  renamed.set_name("Peer2");
  rcs->UpdateRemoteCluster(renamed);
  EXPECT_EQ(rcs->at(0).name(), "Peer2");
  EXPECT_EQ(rcs->size(), 2);
}

TEST(ProxyServersTest, MatchingByTypeAndScheme) {
  ClusterConfigProto r;
  const auto add = [&r](const std::string& name, Proxy::Type type, int32_t schemes) {
    auto* p = r.add_proxy_server_vec();
    p->set_name(name);
    if (type != Proxy::kAll) p->set_type(type);
    p->set_scheme_vec(schemes);
    return p;
  };
  add("A", Proxy::kData, Proxy::kHttp);
  add("B", Proxy::kAll, Proxy::kHttps);
  add("C", Proxy::kData, Proxy::kHttp | Proxy::kHttps)->set_is_disabled(true);
  add("D", Proxy::kManagement, Proxy::kHttp);
  ClusterConfigPtr c = Wrap(&r);
  ProxyServersConfig* proxies = c->GetProxyServers();
  const auto names = [](const std::vector<Proxy*>& list) {
    std::string out;
    for (const auto* p : list) out += p->name();
    return out;
  };
  EXPECT_EQ(names(proxies->GetProxyServersByType(Proxy::kData)), "ACB");
  EXPECT_EQ(names(proxies->GetProxyServersByType(Proxy::kAll)), "BB");
  EXPECT_EQ(names(proxies->GetProxyServersByType(Proxy::kTarquel)), "B");
  EXPECT_EQ(proxies->GetProxyServer(Proxy::kData, Proxy::kHttps)->name(), "C");
  EXPECT_EQ(proxies->GetProxyServer(Proxy::kManagement, Proxy::kHttps)->name(), "B");
  EXPECT_EQ(proxies->GetProxyServer(Proxy::kManagement, 4), nullptr);
  EXPECT_EQ(proxies->GetProxyServerBySchemes(Proxy::kHttp | Proxy::kHttps, false)->name(), "C");
  EXPECT_EQ(proxies->GetProxyServerBySchemes(Proxy::kHttp | Proxy::kHttps, true)->name(), "A");
  EXPECT_EQ(proxies->GetProxyServerBySchemes(0, false)->name(), "A");
  // The node side's rule skips the disabled proxy and lists kAll once.
  std::string node_side;
  for (const auto* p : configs::MatchProxies(r, Proxy::kData, Proxy::kHttps)) node_side += p->name();
  EXPECT_EQ(node_side, "B");

  EXPECT_FALSE(proxies->DeleteProxyServer("Z"));
  EXPECT_EQ(proxies->size(), 4);
  EXPECT_TRUE(proxies->DeleteProxyServer("A"));
  Proxy d = *proxies->GetProxyServerByName("D");
  d.set_scheme_vec(Proxy::kHttps);
  proxies->UpdateProxyServer(d);
  EXPECT_EQ(proxies->at(2).scheme_vec(), Proxy::kHttps);
  EXPECT_EQ(proxies->GetProxyServerByName("A"), nullptr);
  c->UpdateProxyServers(*proxies);
  EXPECT_EQ(r.proxy_server_vec_size(), 3);
}

}  // namespace
}  // namespace velantra::configs::data
