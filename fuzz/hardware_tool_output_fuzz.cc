// The reports of the SMBIOS, disk, HBA and partition tools as read from a
// node, and the partition scheme records: no crash and no fatal stop on any
// text.
#include <cstddef>
#include <cstdint>
#include <string>

#include <json/reader.h>

#include "util/utils/disk_info.h"
#include "util/utils/partition.h"
#include "util/utils/smbios_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace u = velantra::utils;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& rec : u::ParseDmidecode(text)) {
    const std::string id = u::DellSystemId(rec);
    if (!id.empty() && id.size() != 4) __builtin_trap();
    (void)rec.Value("Manufacturer");
  }
  (void)u::ParseSgInq(text);
  (void)u::ParseSgReadcap(text);
  (void)u::ParseLspciStorage(text);
  auto [entries, err] = u::ParseLsBlkPairs(text);
  // Every entry of an accepted listing answers every column asked for.
  for (const auto& e : entries) {
    for (const char* col : {"TYPE", "NAME", "PKNAME", "SIZE", "TRAN", "MAJ:MIN"}) {
      (void)e.GetValue(col);
    }
  }
  auto [scheme, perr] = u::ParsePartedMachineReport(text);
  if (!perr) {
    for (const auto& p : scheme.Partitions) {
      if (p.Number < 1) __builtin_trap();
    }
  }
  (void)u::SplitDevPath(text);
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errs;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  if (reader->parse(text.data(), text.data() + text.size(), &v, &errs)) {
    u::DiskPartitionScheme s;
    s.FromJson(v);
    (void)s.ToJson().Write();
  }
  return 0;
}
