// The node files of the hardware layer (product_model_db.json,
// product_model.json, hardware.json, disk_tiers.json, disk_location.json,
// network_config.json, disk_config.json) and the records inside them: any JSON
// gives a record or an error, never a crash or a fatal stop, and what is
// read back from a record's own JSON is that record again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/reader.h>

#include "util/hal/disk_kinds.h"
#include "util/hal/disk_prep.h"
#include "util/hal/hardware_common.h"
#include "util/hal/network_config.h"
#include "util/hal/partition_schemes.h"
#include "util/hal/product_models.h"
#include "util/utils/disk_location.h"

namespace {

bool Parse(const std::string& text, Json::Value* v) {
  Json::CharReaderBuilder b;
  std::string errs;
  std::istringstream in(text);
  return Json::parseFromStream(b, in, v, &errs);
}

// The record read from `v`, written, read again and written again gives the
// same text.
template <typename R>
void RoundTrip(const Json::Value& v) {
  R first;
  if (first.FromJson(v)) return;
  const std::string text = first.ToJson().Write();
  Json::Value again;
  if (!Parse(text, &again)) __builtin_trap();
  R second;
  if (second.FromJson(again)) __builtin_trap();
  if (second.ToJson().Write() != text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  using namespace velantra::hal;
  Json::Value v;
  if (!Parse(std::string(reinterpret_cast<const char*>(data), size), &v)) return 0;
  ProductModelDB db;
  if (db.FromJson(v) && !db.ProductModelVec.empty()) __builtin_trap();
  RoundTrip<ProductModelDB>(v);
  RoundTrip<ProductModelIDDef>(v);
  RoundTrip<HardwareInfo>(v);
  RoundTrip<ChassisModelInfoDef>(v);
  RoundTrip<DiskTier>(v);
  RoundTrip<NetworkInfo>(v);
  RoundTrip<DiskConfig>(v);
  RoundTrip<velantra::utils::AllDiskLocationMap>(v);
  std::vector<std::unique_ptr<DiskPartitionScheme>> owned;
  PartitionSchemesDef set;
  (void)set.FromJson(v, owned);
  return 0;
}
