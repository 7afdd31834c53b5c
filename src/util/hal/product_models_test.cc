#include "util/hal/product_models.h"

#include <ctime>
#include <map>
#include <set>

#include <json/reader.h>
#include <gtest/gtest.h>

namespace velantra::hal {
namespace {

Json::Value Parse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::Reader().parse(text, v)) << text;
  return v;
}

TEST(ProductCatalogueTest, NamesAndNodeTypes) {
  for (int id : {0, 15, 17, 125, 299, 330, 999, 1000, -1}) {
    EXPECT_EQ(GetProductModelName(id), "Unknown Platform") << id;
  }
  EXPECT_EQ(GetProductModelName(329), "ROBO Node");
  EXPECT_EQ(GetProductModelName(300), "ProliantDl380Gen10SN3");
  EXPECT_EQ(GetProductModelName(124), "Velantra in AWS NGKWZ Large");
  const std::map<std::string, std::string> types = {
      {"ROBO Node", "RoboNode"},
      {"Verovod IRID", "StorageNode"},
      {"Verovod IRID on Kvm", "StorageNode"},
      {"Dense Storage Node", "StorageNode"},
      {"General Storage Node", "StorageNode"},
      {"Compute Node", "AppNode"},
      {"Unknown Platform", "UnknownNode"},
      {"", "StorageNode"},
      {"ucs-c220m5sn", "StorageNode"},
      {"UCS-C220M5SN", "AllFlashNode"},
      {GetProductModelName(63), "DisaggregatedStorageNode"},
      {GetProductModelName(74), "AppNode"},
      {GetProductModelName(64), "AllFlashNode"},
  };
  for (const auto& [name, type] : types) EXPECT_EQ(GetProductModelType(name), type) << name;

  auto app = NewProductModelIDDef(58, false);
  EXPECT_EQ(*app, (ProductModelIDDef{58, "Compute Node", false, "AppNode"}));
  EXPECT_EQ(*NewProductModelIDDef(200, true), (ProductModelIDDef{200, "Unknown Platform", true,
                                                                 "UnknownNode"}));
  EXPECT_NE(NewProductModelIDDef(58, false), app);  // a new record each time
}

TEST(ProductCatalogueTest, BuiltInDatabase) {
  const std::vector<int> kOrder = {
      0,   326, 327, 328, 329, 58,  74,  311, 1,   2,   9,   10,  3,   4,   11,  12,  16,  34,
      35,  5,   13,  14,  63,  54,  29,  30,  31,  86,  307, 94,  95,  96,  97,  98,  36,  37,
      38,  44,  65,  45,  46,  47,  43,  48,  49,  50,  51,  52,  64,  55,  6,   18,  21,  87,
      22,  88,  89,  90,  312, 313, 314, 315, 71,  32,  33,  56,  85,  320, 321, 303, 61,  60,
      25,  70,  82,  59,  66,  83,  84,  316, 317, 8,   62,  57,  301, 304, 305, 306, 302, 69,
      72,  75,  318, 319, 308, 19,  20,  93,  99,  300, 322, 323, 324, 325, 80,  23,  24,  26,
      92,  39,  77,  78,  79,  76,  27,  28,  309, 310, 40,  41,  42,  67,  68,  53,  73,  81,
      91,  7,   100, 107, 108, 101, 112, 113, 116, 121, 105, 109, 110, 106, 111, 115, 117, 118,
      123, 119, 114, 104, 103, 124, 102, 120, 122};
  ASSERT_EQ(kOrder.size(), 153u);
  const auto& rows = KProductModelDB.ProductModelVec;
  ASSERT_EQ(rows.size(), 153u);
  std::map<std::string, int> types;
  std::set<std::string> names;
  int virtual_rows = 0, one_hba = 0, two_hba = 0, no_hba = 0;
  std::set<int> boot_rows;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = *rows[i];
    const int id = row.ProductModelID->Id;
    EXPECT_EQ(id, kOrder[i]) << i;
    EXPECT_EQ(row.ProductModelID->Name, GetProductModelName(id));
    EXPECT_TRUE(names.insert(row.ProductModelID->Name).second) << id;
    ++types[row.ProductModelID->Type];
    EXPECT_FALSE(row.ChassisModelVec.empty()) << id;
    if (row.ProductModelID->IsVirtual) {
      ++virtual_rows;
      EXPECT_TRUE(id >= 100 && id <= 124) << id;
      EXPECT_EQ(row.PartitionSchemes.get(), &kPartitionSchemesVirtualMachine);
    }
    const bool physical = !row.ProductModelID->IsVirtual && id != 0 && id != 58 && id < 326;
    if (!physical) {
      EXPECT_TRUE(row.ProcessorModelVec.empty() && row.DiskModelVec.empty()) << id;
      continue;
    }
    EXPECT_EQ(row.ProcessorModelVec.size(), 1u) << id;
    EXPECT_EQ(row.MemModelVec.size(), 1u) << id;
    ASSERT_EQ(row.DiskModelVec.size(), 1u) << id;
    EXPECT_EQ(row.NicModelVec.size(), 1u) << id;
    const auto& disks = *row.DiskModelVec[0];
    EXPECT_TRUE(disks.SystemDiskModel && disks.NvmeSsdDiskModel && disks.SataSsdDiskModel &&
                disks.HddDiskModel)
        << id;
    if (disks.BootDiskModel) boot_rows.insert(id);
    for (const auto& b : row.BaseboardModelVec) EXPECT_TRUE(b->BmcInfo) << id;
    (row.HbaModelVec.empty() ? no_hba : row.HbaModelVec.size() == 1 ? one_hba : two_hba)++;
  }
  EXPECT_EQ(virtual_rows, 25);
  EXPECT_EQ(types, (std::map<std::string, int>{{"UnknownNode", 1},
                                               {"AppNode", 3},
                                               {"RoboNode", 9},
                                               {"AllFlashNode", 24},
                                               {"DisaggregatedStorageNode", 2},
                                               {"StorageNode", 114}}));
  EXPECT_EQ(one_hba, 88);
  EXPECT_EQ(two_hba, 8);
  EXPECT_EQ(no_hba, 26);
  EXPECT_EQ(boot_rows, (std::set<int>{1, 2, 3, 4, 9, 10, 11, 12, 16, 34, 35, 8}));
  EXPECT_EQ(kProductModelIDAppNode, rows[5]->ProductModelID);
  EXPECT_EQ(kProductModelIDUnknown, rows[0]->ProductModelID);
  EXPECT_LE(KProductModelDB.CreateTimeInSecs, std::time(nullptr));
  EXPECT_GT(KProductModelDB.CreateTimeInSecs, std::time(nullptr) - 3600);
}

const ProductModelDef& BuiltInRow(int id) {
  for (const auto& r : KProductModelDB.ProductModelVec) {
    if (r->ProductModelID->Id == id) return *r;
  }
  throw std::runtime_error("no row");
}

TEST(ProductCatalogueTest, TellingRows) {
  const auto& r87 = BuiltInRow(87);
  EXPECT_EQ(r87.ChassisModelVec[0].get(), &kChassisCiscoUcsC240M5);
  EXPECT_EQ(r87.ProcessorModelVec[0]->NumOfCpu, 2u);
  EXPECT_EQ(r87.ProcessorModelVec[0]->CpuModels[0]->Version,
            "Intel(R) Xeon(R) Gold 6142 CPU @ 2.60GHz");
  EXPECT_EQ(r87.MemModelVec[0]->NumOfDimm, 4u);
  EXPECT_EQ(r87.MemModelVec[0]->MemSizeInGB, 128u);
  EXPECT_EQ(r87.MemModelVec[0]->DimmModels[0]->Manufacturer, "0xCE00");
  const auto& d87 = *r87.DiskModelVec[0];
  EXPECT_EQ(d87.SystemDiskModel->NumOfDisk, 2u);
  EXPECT_EQ(d87.SystemDiskModel->DiskModels.size(), 2u);
  EXPECT_EQ(d87.NvmeSsdDiskModel->DiskModels[1]->Capacity, 6401252745216u);
  EXPECT_EQ(d87.SataSsdDiskModel->NumOfDisk, 0u);
  EXPECT_EQ(d87.HddDiskModel->NumOfDisk, 12u);
  EXPECT_EQ(d87.HddDiskModel->DiskModels[0]->Model, "HUH721008AL4200");
  EXPECT_FALSE(d87.BootDiskModel);
  EXPECT_EQ(r87.NicModelVec[0]->NumOfNic, 3u);
  EXPECT_EQ(r87.HbaModelVec[0]->Driver, "mpt3sas");
  EXPECT_EQ(r87.PartitionSchemes.get(), &kPartitionSchemesUcsC240);

  const auto& d94 = *BuiltInRow(94).DiskModelVec[0];
  EXPECT_EQ(d94.SystemDiskModel->DiskModels[0]->Capacity, 480103981056u);
  EXPECT_EQ(d94.HddDiskModel->NumOfDisk, 3u);
  EXPECT_EQ(d94.HddDiskModel->DiskModels[0]->Capacity, 4000787030016u);
  EXPECT_EQ(BuiltInRow(94).MemModelVec[0]->DimmModels[0]->Speed, "2934 MT/s");

  const auto& d8 = *BuiltInRow(8).DiskModelVec[0];
  ASSERT_TRUE(d8.BootDiskModel);
  EXPECT_EQ(d8.BootDiskModel->DiskModels[0]->Model, "8GB_EM_USB_Drive");
  EXPECT_EQ(d8.SystemDiskModel->NumOfDisk, 0u);

  const auto& r109 = BuiltInRow(109);
  EXPECT_EQ(r109.ChassisModelVec[0].get(), &kChassisDezozozIdizaveKvm);
  ASSERT_EQ(r109.BaseboardModelVec.size(), 2u);
  EXPECT_EQ(r109.BaseboardModelVec[1]->Model, "None");
  EXPECT_EQ(BuiltInRow(111).ChassisModelVec[0].get(), &kChassisDezozozIdizaveStrelon);
  EXPECT_EQ(BuiltInRow(7).ChassisModelVec.size(), 2u);
  EXPECT_EQ(BuiltInRow(3).BaseboardModelVec.size(), 3u);
  EXPECT_EQ(BuiltInRow(59).BaseboardModelVec[0]->BmcInfo->IpmiLanChannel, 2u);
  EXPECT_EQ(BuiltInRow(1).BaseboardModelVec[0]->BmcInfo->IpmiLanChannel, 3u);
}

TEST(ProductModelJsonTest, IdObject) {
  EXPECT_EQ(BuiltInRow(87).ProductModelID->ToJson().Write(),
            "{\n \"productModelId\": 87,\n \"productModelName\": \"UCS-C240M5H8\",\n "
            "\"productIsVirtual\": false,\n \"productModelType\": \"StorageNode\"\n}");
  ProductModelIDDef id;
  ASSERT_FALSE(id.FromJson(Parse(R"({"productmodelid": "kProductModelAppNode"})")));
  EXPECT_EQ(id.Id, 58);
  struct Bad {
    const char* json;
    const char* error;
  };
  for (const Bad& b : std::vector<Bad>{
           {R"({"productModelId": "58"})",
            "unrecognized enum ClusterConfigProto_ProductModel value \"58\""},
           {R"({"productModelId": true})",
            "cannot unmarshal `true` into enum ClusterConfigProto_ProductModel"},
           {R"({"productModelId": 1, "productIsVirtual": "no"})",
            "Field productModelID.productIsVirtual is not a boolean."}}) {
    ProductModelIDDef bad;
    EXPECT_EQ(bad.FromJson(Parse(b.json)).text(), b.error) << b.json;
  }
}

// The whole built-in database written and read back gives the same JSON,
// and the reading rules hold for a hand-written file.
TEST(ProductModelJsonTest, DatabaseRoundTripAndReadingRules) {
  const std::string text = KProductModelDB.ToJson().Write();
  ProductModelDB back;
  ASSERT_FALSE(back.FromJson(Parse(text)));
  EXPECT_EQ(back.ProductModelVec.size(), 153u);
  EXPECT_EQ(back.ToJson().Write(), text);
  EXPECT_NE(back.ProductModelVec[0]->ChassisModelVec[0].get(), &kChassisUnknown);

  ProductModelDB db;
  ASSERT_FALSE(db.FromJson(Parse(R"({"createTimeInSecs": 5, "productModels": [
      {"productmodelid": {"productModelId": 87, "productModelName": "x"}, "extrakeyx": 1,
       "nicModels": [{"numOfNic": 1, "nicModels": [{"portsPerNic": 4}]}]}]})")));
  ASSERT_EQ(db.ProductModelVec.size(), 1u);
  const auto& row = *db.ProductModelVec[0];
  EXPECT_EQ(row.ProductModelID->Id, 87);
  EXPECT_EQ(row.ProductModelID->Name, "x");
  EXPECT_FALSE(row.PartitionSchemes);
  EXPECT_TRUE(row.DiskModelVec.empty());
  EXPECT_EQ(row.NicModelVec[0]->NicModels[0]->PortsPerNic, 4u);
  EXPECT_NE(ProductModelDefToJson(row).Write().find("\"PortsPerNic\": 4"), std::string::npos);

  for (const char* bad : {
           R"({"productModels": [{"productModelID": {"productModelId": "87"}}]})",
           R"({"productModels": [{"productModelID": {"productModelId": 1}}, null]})",
           R"({"productModels": [{"chassisModels": []}]})",
           R"({"productModels": [{"productModelID": {"productModelId": 1},
               "diskModels": [{"hddDiskModel": {"numOfDisk": -1}}]}]})",
           R"({"createTimeInSecs": "now"})",
       }) {
    ProductModelDB rejected;
    EXPECT_TRUE(rejected.FromJson(Parse(bad))) << bad;
    EXPECT_TRUE(rejected.ProductModelVec.empty()) << bad;
  }
}

}  // namespace
}  // namespace velantra::hal
