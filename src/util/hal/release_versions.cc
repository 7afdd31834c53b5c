#include "util/hal/release_versions.h"

#include "util/utils/text_util.h"
#include "util/utils/version_util.h"

namespace velantra::hal {
namespace {

std::vector<std::string> AllVersions() {
  std::vector<std::string> all = {
      "master", "1.0", "1.0.1", "1.1", "1.1.1", "1.2", "1.3", "1.4", "1.4.1", "1.4.2", "1.4.3",
      "2.0", "2.1", "2.1.1", "2.1.2", "2.1.3", "2.5", "2.5.1", "2.5.2", "2.7", "2.7.1", "2.7.2",
      "2.7.3", "2.8", "2.8.1", "2.9", "2.9.1", "2.10", "3.0", "3.0.1", "3.0.2", "3.1", "3.1.1",
      "3.5", "3.5.1", "3.7", "3.7.1", "3.8", "4.0", "4.0.1", "4.1", "4.1.1", "4.1.2", "4.2",
      "4.2.1", "4.2.2", "4.2.3", "5.0", "5.0.1", "5.0.2", "5.1", "5.1.1", "6.0", "6.0.0", "6.0.1",
      "6.1", "6.1.0", "6.1.1", "6.2", "6.2.0", "6.2.1", "6.3", "6.3.0", "6.3.1", "6.4", "6.4.0",
      "6.4.1", "6.5", "6.5.0", "6.5.1", "6.6", "6.6.0", "6.6.1", "6.6.0b_ent", "6.5.1b_ent", "6.7",
      "6.8", "6.8.1", "7.0", "7.1", "master_helmvar_ga", "wenrith20200801", "wenrith20200802",
      "wenrith20200901", "wenrith20201001", "wenrith20201201", "wenrith20210201",
      "wenrith20210501", "wenrith20210601", "wenrith20210701", "wenrith20210702",
      "wenrith20210801", "wenrith20210901", "wenrith20211101", "wenvam20210701", "wenvam20210702",
      "tarquel1.0.0", "wenrithmaster", "wenrith20211201", "wenrith20220201",
      "wenrithmaster20220501", "wenrith20220701", "wenrith20220801"};
  all.insert(all.end(), teamBranches.begin(), teamBranches.end());
  return all;
}

}  // namespace

const std::vector<std::string> teamBranches = {
    "cloud_datapath_team", "configs_utils_team", "vorlinde_team", "ivra_team",
    "quessand_team",       "platform_team",      "staging",       "vorlinde_staging"};

const std::vector<std::string> kAllVersionStrings = AllVersions();

std::pair<std::vector<std::string>, utils::Err> getVersions(const std::string& constraint) {
  std::vector<std::string> out;
  for (const auto& v : kAllVersionStrings) {
    if (!utils::IsReleaseVersion(v)) continue;
    auto [ok, err] = utils::TryCheckSemVersionConstraints(v, constraint);
    if (err) return {{}, err};
    if (ok) out.push_back(v);
  }
  return {out, {}};
}

std::vector<std::string> getAllVersionsExcept(const std::vector<std::string>& exclusions) {
  const auto excluded = utils::CreateMapForString(exclusions);
  std::vector<std::string> out;
  for (const auto& v : kAllVersionStrings) {
    if (!excluded.contains(v)) out.push_back(v);
  }
  return out;
}

std::vector<std::string> copyStrs(const std::vector<std::string>& list) { return list; }

}  // namespace velantra::hal
