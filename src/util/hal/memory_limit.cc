/*
 * Builds the constant tables of memory limits when the program starts and renders them as JSON.
 * Four mixed configurations are columns of one shared sample table, and the two virtual edition
 * ones come from a common set of entries plus a branch for cache or no cache. Each limit is a
 * fixed size or a percentage, and can be marked disabled. The size map points at the four sample
 * constants and copies nothing. Some keys are derived from the schema's service names, which makes
 * the order of the table's rows matter.
 */
#include "util/hal/memory_limit.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "configs/cluster_config.pb.h"

// MemoryLimitTest holds the enabled fixed sizes of each built-in configuration to this flag. The
// 64G one comes closest, with 15480 MB against the default of 16000.
DEFINE_int64(max_cfg_size_mb, 16000,
             "Maximum configured size. If exceeds, we need to move some to percentage.");

namespace velantra::hal {
namespace {

// The key of a service's executable by its ServiceName value.
std::string Exec(int service, const char* suffix = "_exec") {
  // Service 20 is named "ostravin" and gives "ostravin_exec". The suffix is appended as it is, so
  // one without a leading underscore, such as "worker_exec", runs straight on from the name. A
  // number the schema does not know has an empty name and would leave the bare suffix as the key.
  return configs::ClusterConfigProto_Bulletin_ServiceName_Name(service) + suffix;
}

MemoryLimit Mb(int64_t mb) { return {.SizeInMB = mb}; }
MemoryLimit Pct(double pct) { return {.Percentage = pct}; }
// The size is kept beside the mark: Off(300) still reports 300 MB, so code that adds up sizes has
// to look at Disabled first.
MemoryLimit Off(int64_t mb) { return {.SizeInMB = mb, .Disabled = true}; }

// One row of the sample table: the key and its limit in the 64G, 32G, 16G
// and 6G configurations.
struct SampleRow {
  std::string key;
  // The position is the column number passed to Sample: 0 is 64G, 1 is 32G, 2 is 16G and 3 is 6G.
  MemoryLimit limits[4];
};

// Keys named by a ServiceName come first, so that where the schema's name
// of a service equals a key written out below, the written-out entry is the
// one kept.
const std::vector<SampleRow>& SampleRows() {
  // Built once on the first call and not destroyed, so the rows stay valid for callers during
  // start-up and exit. The percentages of a column that has some add up to 100, so raising one
  // means lowering another.
  static const auto* kRows = new std::vector<SampleRow>{
      {Exec(20), {Mb(100), Mb(100), Mb(100), Mb(50)}},
      {Exec(101), {Mb(400), Mb(350), Mb(100), Mb(100)}},
      {Exec(106), {Mb(100), Mb(100), Mb(50), Mb(40)}},
      {Exec(45), {Mb(100), Mb(100), Mb(100), Mb(30)}},
      {"marvend_exec", {Pct(27), Pct(27), Pct(28), Mb(800)}},
      {"newvendrel_exec", {Pct(25), Pct(23), Pct(22), Mb(420)}},
      {"dravik_exec", {Pct(13), Pct(23), Pct(22), Mb(420)}},
      {"pexor_exec", {Pct(9), Pct(6), Pct(10), Mb(100)}},
      {"elasticsearch", {Pct(2), Mb(400), Mb(250), Mb(90)}},
      {"bextor_exec", {Pct(4), Pct(2), Pct(3), Mb(100)}},
      {"luceneserver", {Pct(4), Pct(2), Pct(3), Mb(100)}},
      {"marvend_proxy_exec", {Pct(9), Pct(10), Pct(6), Mb(200)}},
      {"strelon_exec", {Pct(5), Pct(5), Pct(6), Mb(100)}},
      {"kolvern_exec", {Pct(2), Pct(2), Mb(410), Mb(130)}},
      {"zolt_exec", {Mb(1480), Mb(330), Mb(380), Mb(140)}},
      {"gorvath", {Mb(1200), Mb(150), Mb(200), Mb(140)}},
      {"tamble_exec", {Mb(400), Mb(300), Off(300), Off(0)}},
      {"brevast_exec", {Mb(1980), Mb(980), Mb(880), Mb(600)}},
      {"tolvane_server", {Mb(2000), Mb(500), Mb(500), Mb(200)}},
      {"ivra_exec", {Mb(500), Mb(500), Mb(500), Mb(270)}},
      {"alerts_exec", {Mb(280), Mb(200), Mb(180), Mb(100)}},
      {"stats_exec", {Mb(600), Mb(280), Mb(300), Mb(140)}},
      {"ivra_proxy_exec", {Mb(200), Mb(200), Mb(200), Mb(140)}},
      {"kavix_proxy_exec", {Mb(550), Mb(320), Mb(300), Mb(150)}},
      {"tezmar_exec", {Mb(200), Mb(100), Mb(100), Mb(100)}},
      {"storage_proxy_exec", {Mb(300), Mb(100), Mb(100), Mb(100)}},
      {"vault_proxy_exec", {Mb(610), Mb(350), Mb(200), Mb(100)}},
      {"smb_proxy_exec", {Mb(300), Mb(200), Mb(150), Mb(20)}},
      {"smb2_proxy_exec", {Mb(400), Mb(200), Mb(150), Mb(100)}},
      {"nfs_proxy_exec", {Mb(300), Mb(200), Mb(150), Mb(80)}},
      {"drosk_agent_exec", {Mb(400), Mb(350), Mb(100), Mb(100)}},
      {"riruvidure", {Mb(400), Mb(350), Mb(100), Mb(50)}},
      {"calvix_exec", {Mb(500), Mb(300), Mb(100), Mb(50)}},
      {"strelon_broker_exec", {Mb(270), Mb(100), Mb(100), Mb(50)}},
      {"throttler_exec", {Mb(270), Mb(80), Mb(80), Mb(50)}},
      {"varsil_exec", {Mb(120), Mb(90), Mb(90), Mb(100)}},
      {"ostravin_exec", {Mb(300), Mb(200), Mb(180), Mb(120)}},
      {"node_exporter", {Mb(80), Mb(80), Mb(80), Mb(50)}},
      {"patch_exec", {Mb(40), Mb(40), Mb(40), Mb(20)}},
      {"systemd_components", {Mb(300), Mb(300), Mb(300), Mb(150)}},
      {"reserved", {Mb(1000), Mb(1000), Mb(1000), Mb(200)}},
  };
  return *kRows;
}

MemoryLimitConfig Sample(int column) {
  MemoryLimitConfig cfg;
  cfg.MemoryLimitMap.reserve(SampleRows().size());
  // Assignment lets a later row replace an earlier one with the same key; emplace would keep the
  // first. Service 45 is named "kavix_proxy", so in the 64G column its 100 MB gives way to the
  // written-out 550 MB.
  for (const auto& row : SampleRows()) cfg.MemoryLimitMap[row.key] = row.limits[column];
  return cfg;
}

// Both variants have 15 keys: nine shared ones, five from the branch, and "reserved". The
// percentages reach 100 in each, as 40+30+30 with the cache and 90+10 without it.
MemoryLimitConfig Sorvik(bool cache) {
  MemoryLimitConfig cfg;
  auto& m = cfg.MemoryLimitMap;
  m[Exec(29, "worker_exec")] = Mb(100);
  m[Exec(20)] = Mb(100);
  m["kavix_proxy_exec"] = Mb(150);
  m["tolvane_server"] = Mb(500);
  m["ivra_exec"] = Mb(300);
  m["ivra_proxy_exec"] = Mb(150);
  m["drosk_agent_exec"] = Mb(100);
  m["riruvidure"] = Mb(100);
  m["node_exporter"] = Mb(50);
  if (cache) {
    m["marvend_exec"] = Pct(40);
    m["newvendrel_exec"] = Pct(30);
    m["dravik_exec"] = Pct(30);
    m["strelon_exec"] = Mb(200);
    m["systemd_components"] = Mb(150);
  } else {
    m["storage_proxy_exec"] = Mb(100);
    m["smb_proxy_exec"] = Mb(200);
    m["smb2_proxy_exec"] = Mb(400);
    // Here strelon_exec takes a share, while the cache variant gives it a fixed 200 MB. The same
    // key can thus change its kind of limit between configurations.
    m["strelon_exec"] = Pct(90);
    m["systemd_components"] = Pct(10);
  }
  m["reserved"] = Mb(200);
  return cfg;
}

}  // namespace

const MemoryLimitConfig kSampleMixedMemLimitCfg64G = Sample(0);
const MemoryLimitConfig kSampleMixedMemLimitCfg32G = Sample(1);
const MemoryLimitConfig kSampleMixedMemLimitCfg16G = Sample(2);
const MemoryLimitConfig kSampleMixedMemLimitCfg6G = Sample(3);
const MemoryLimitConfig kSorvikNoCacheMemLimitCfg = Sorvik(false);
const MemoryLimitConfig kSorvikCacheMemLimitCfg = Sorvik(true);

// Lookup is by exact size: 16000 is found and 8000 is not, so a caller has to settle on one of
// these four numbers first.
const std::unordered_map<int64_t, const MemoryLimitConfig*> kBuiltInConfigMap = {
    {6000, &kSampleMixedMemLimitCfg6G},
    {16000, &kSampleMixedMemLimitCfg16G},
    {32000, &kSampleMixedMemLimitCfg32G},
    {64000, &kSampleMixedMemLimitCfg64G},
};

const std::unordered_map<int32_t, bool> KSorvikExclusiveServiceNamesMap;

// Members at their zero value are left out. Off(0) is written with "Disabled" alone and an
// untouched limit as {}, so a reader has to take an absent member as zero or false.
utils::OrderedJson MemoryLimit::ToJson() const {
  auto o = utils::OrderedJson::Object();
  if (SizeInMB) o.Add("SizeInMB", Json::Value(Json::Int64(SizeInMB)));
  if (Percentage != 0) o.Add("Percentage", Json::Value(Percentage));
  if (Disabled) o.Add("Disabled", Json::Value(true));
  return o;
}

utils::OrderedJson AppsMemoryReservation::ToJson() const {
  auto o = utils::OrderedJson::Object();
  if (AppsEnabled) o.Add("AppsEnabled", Json::Value(true));
  if (ReservedMemoryPct) o.Add("ReservedMemoryPct", Json::Value(ReservedMemoryPct));
  if (OverCommitMemoryPct) o.Add("OverCommitMemoryPct", Json::Value(OverCommitMemoryPct));
  if (SystemServiceMemoryMb) o.Add("SystemServiceMemoryMb", Json::Value(SystemServiceMemoryMb));
  return o;
}

utils::OrderedJson MemoryLimitConfig::ToJson() const {
  auto o = utils::OrderedJson::Object();
  // Written even when every field is at its default, in which case it is an empty object.
  o.Add("AppsMemoryReservation", MemoryReservation.ToJson());
  // An unordered_map has no fixed iteration order, so the keys are sorted to give equal
  // configurations equal text. The pointers refer to entries of this object's own map, which does
  // not change during the call.
  std::map<std::string, const MemoryLimit*> sorted;
  for (const auto& [k, v] : MemoryLimitMap) sorted[k] = &v;
  auto m = utils::OrderedJson::Object();
  for (const auto& [k, v] : sorted) m.Add(k, v->ToJson());
  o.Add("MemoryLimitMap", std::move(m));
  return o;
}

}  // namespace velantra::hal
