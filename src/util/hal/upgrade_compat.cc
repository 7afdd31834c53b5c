#include "util/hal/upgrade_compat.h"

#include <map>
#include <utility>

#include "configs/cluster_config.pb.h"
#include "util/utils/checks.h"

namespace velantra::hal {
namespace {

using Strs = std::vector<std::string>;

class Builder {
 public:
  // A record with a literal list.
  void Fixed(const std::string& release, const Strs& list) { Add(release, list); }
  // Records each derived from the one before, starting from `base`.
  void Chain(const std::string& base, const Strs& releases) {
    std::string from = base;
    for (const auto& r : releases) {
      Derive(from, r, {r});
      from = r;
    }
  }
  void Derive(const std::string& base, const std::string& release, const Strs& adds) {
    auto it = index_.find(base);
    utils::Check(it != index_.end(), "upgrade record " + release + " before its base " + base);
    Strs list(records_[it->second].compatible_versions_vec().begin(),
              records_[it->second].compatible_versions_vec().end());
    list.insert(list.end(), adds.begin(), adds.end());
    Add(release, list);
  }
  void StopTheWorld(const std::string& release, const std::vector<int>& services,
                    const std::string& constraint) {
    auto& r = records_[index_.at(release)];
    for (int s : services) {
      r.add_stop_the_world_service_vec(configs::ClusterConfigProto_Bulletin_ServiceName_Name(s));
    }
    r.set_stop_the_world_source_version_constraints(constraint);
  }
  std::vector<UpgradeCompatibility> Take() { return std::move(records_); }

 private:
  void Add(const std::string& release, const Strs& list) {
    UpgradeCompatibility r;
    r.set_upgrade_version(release);
    for (const auto& v : list) r.add_compatible_versions_vec(v);
    index_[release] = records_.size();
    records_.push_back(std::move(r));
  }
  std::vector<UpgradeCompatibility> records_;
  std::map<std::string, size_t> index_;
};

std::vector<UpgradeCompatibility> Build() {
  Builder b;
  b.Fixed("1.0", {"1.0"});
  b.Chain("1.0", {"1.0.1", "1.1", "1.1.1"});
  b.Fixed("1.2", {"1.2"});
  b.Chain("1.2", {"1.3", "1.4", "1.4.1", "1.4.2", "1.4.3", "2.0", "2.1", "2.1.1", "2.1.2",
                  "2.1.3"});
  b.Fixed("2.5", {"2.0", "2.1", "2.1.1", "2.1.2", "2.1.3", "2.5"});
  b.Chain("2.5", {"2.5.1", "2.5.2"});
  b.Fixed("2.7", {"2.5.1", "2.5.2", "2.7"});
  b.Fixed("2.7.1", {"2.5.2", "2.7", "2.7.1"});
  b.Fixed("2.7.2", {"2.5.2", "2.7", "2.7.1", "2.7.2"});
  b.Fixed("2.7.3", {"2.5.2", "2.7", "2.7.1", "2.7.2", "2.7.3"});
  b.Fixed("2.8", {"2.7.1", "2.7.2", "2.7.3", "2.8"});
  b.Chain("2.8", {"2.8.1", "2.9", "2.9.1"});
  b.Derive("2.8", "2.8.1_UCS", {"2.8.1", "2.8.1_UCS"});
  b.Fixed("2.10", {"2.10"});
  b.Fixed("3.0", {"2.8", "2.8.1", "2.9", "2.9.1", "2.10", "3.0"});
  b.Chain("3.0", {"3.0.1", "3.0.2", "3.1", "3.1.1"});
  b.Derive("3.1", "3.1_ucs", {"3.1_ucs"});
  b.Fixed("3.5", {"3.0", "3.0.1", "3.0.2", "3.1", "3.1.1", "3.5"});
  b.Chain("3.5", {"3.5.1"});
  b.Fixed("3.7", {"3.5.1", "3.7"});
  b.Chain("3.7", {"3.7.1", "3.8"});
  b.Fixed("4.0", {"3.7", "3.7.1", "3.8", "4.0"});
  b.Chain("4.0", {"4.0.1", "4.1", "4.1.1", "4.1.2", "4.2", "4.2.1", "4.2.2", "4.2.3", "5.0",
                  "5.0.1", "5.0.2"});
  b.Fixed("5.1", {"4.1", "4.1.1", "4.1.2", "4.2", "4.2.1", "4.2.2", "4.2.3", "5.0", "5.0.1",
                  "5.0.2", "5.1"});
  b.Chain("5.1", {"5.1.1"});
  b.Fixed("6.0", {"5.0.2", "5.1", "6.0"});
  b.Chain("6.0", {"6.0.0", "6.0.1"});
  b.Derive("6.0.1", "6.1", {"6.1", "6.1corlint"});
  b.Chain("6.1", {"6.1.0", "6.1.1"});
  b.Derive("6.0.1", "6.1corlint", {"6.1corlint"});
  b.Fixed("6.2", {"6.0", "6.0.0", "6.0.1", "6.1", "6.1corlint", "6.1.0", "6.1.1", "6.2"});
  b.Chain("6.2", {"6.2.0", "6.2.1", "6.3", "6.3.0", "6.3.1", "6.4", "6.4.0", "6.4.1", "6.5",
                  "6.5.0", "6.5.1", "6.6"});
  b.Derive("6.5.1", "6.5.1b_ent", {"6.5.1b_ent"});
  b.Chain("6.5.1", {"wenrith20200801", "wenrith20200802", "wenrith20200901", "wenrith20201001",
                    "wenrith20201201", "wenrith20210201", "wenrith20210501", "wenrith20210601",
                    "wenrith20210701", "wenrith20210702", "wenrith20210801", "wenrith20210901",
                    "wenrith20211101"});
  b.Derive("wenrith20211101", "wenrithmaster", {"wenrithmaster"});
  b.Chain("wenrith20211101", {"wenrith20211201", "wenrith20220201", "wenrithmaster20220501"});
  b.Derive("wenrithmaster20220501", "wenrith20220701", {"wenrith20220701"});
  b.Derive("wenrithmaster20220501", "wenrith20220801", {"wenrith20220801"});
  b.Fixed("6.6.0", {"6.4.1", "6.5.1", "6.6", "6.6.0"});
  b.Chain("6.6.0", {"6.6.1", "6.7", "6.8", "6.8.1", "7.0", "7.1"});
  b.Derive("6.6.0", "6.6.0b_ent", {"6.6.0b_ent"});
  b.Derive("6.8", "master_helmvar_ga", {"master_helmvar_ga"});
  b.Fixed("wenvam20210701", {"wenvam20210701"});
  b.Chain("wenvam20210701", {"wenvam20210702", "tarquel1.0.0", "mcm1.0.0", "mcm1.1.0"});

  auto stop = [&](const Strs& releases, const std::vector<int>& services, const char* c) {
    for (const auto& r : releases) b.StopTheWorld(r, services, c);
  };
  stop({"2.7", "2.7.1", "2.7.2", "2.7.3"}, {1, 5, 10}, "< 2.7");
  stop({"3.5", "3.5.1"}, {5}, "< 3.5");
  stop({"4.0", "4.0.1", "4.1", "4.1.1", "4.1.2", "4.2", "4.2.1", "4.2.2", "4.2.3", "5.0", "5.0.1",
        "5.0.2", "5.1"},
       {10, 5}, "< 4.0");
  stop({"6.3", "6.3.0", "6.3.1", "6.4", "6.4.0", "6.4.1", "6.5", "6.5.0", "6.5.1", "6.5.1b_ent",
        "wenrith20200801", "wenrith20200802", "wenrith20200901", "wenrith20201001",
        "wenrith20201201", "wenrith20210201", "wenrith20210501", "wenrith20210601",
        "wenrith20210701", "wenrith20210702", "wenrith20210801", "wenrith20210901",
        "wenrith20211101", "wenrithmaster", "wenrith20211201", "wenrith20220201",
        "wenrithmaster20220501", "wenrith20220701", "wenrith20220801"},
       {3, 4}, "< 6.3");
  stop({"6.6", "6.6.0", "6.6.1", "6.6.0b_ent"}, {3, 4, 46}, "< 6.6");
  stop({"6.7", "6.8", "6.8.1", "7.0", "7.1", "master_helmvar_ga"}, {3, 4, 46}, "< 6.5");
  return b.Take();
}

}  // namespace

const std::vector<UpgradeCompatibility>& AllUpgradeCompatibilities() {
  static const auto* kAll = new std::vector<UpgradeCompatibility>(Build());
  return *kAll;
}

const UpgradeCompatibility* GetUpgradeCompatibility(const std::string& release) {
  for (const auto& r : AllUpgradeCompatibilities()) {
    if (r.upgrade_version() == release) return &r;
  }
  return nullptr;
}

}  // namespace velantra::hal
