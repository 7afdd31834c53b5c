/*
 * Tests the choice between the file database and the built-in one, and the lookups that rest on
 * it. The choice lasts for the process, so the fixture resets it around each test, and a test that
 * writes another file has to reset it again. Results are compared by address, which shows that the
 * very same object is returned.
 */
#include "util/hal/product_helper.h"

#include <thread>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/hal_flags.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

class ProductDbTest : public ::testing::Test {
 protected:
  ProductDbTest() {
    ResetProductModelDBForTesting();
    // The messages that name the chosen database are logged at verbose level 3; below that the log
    // counts would be 0.
    SetVerboseLogLevelForTesting(3);
  }
  ~ProductDbTest() override { ResetProductModelDBForTesting(); }
  void WriteDb(const std::string& json) {
    scope_.WriteNodeFile("/home/velantra/data/kavix/product_model_db.json", json);
  }
  gflags::FlagSaver flags_;
  FakeExecScope scope_;
};

TEST_F(ProductDbTest, WithoutAFileTheBuiltInDatabaseOnce) {
  LogCapture log;
  EXPECT_EQ(&GetProductModelDB(), &KProductModelDB);
  EXPECT_EQ(&GetProductModelDB(), &KProductModelDB);
  EXPECT_EQ(log.Count("Using Product Model Database from memory."), 1);
  EXPECT_EQ(log.Count("Using Product Model Database from JSON file."), 0);

  EXPECT_EQ(GetProductModelDef(15), nullptr);
  EXPECT_EQ(GetProductModelIDDef(0), kProductModelIDUnknown);
  EXPECT_EQ(GetProductModelIDDef(58), kProductModelIDAppNode);
  // Row 58 exists but has no partition schemes, and the answer is null, just as for an id without
  // a row.
  EXPECT_EQ(GetPartitionSchemesDef(58), nullptr);
  EXPECT_EQ(GetPartitionSchemesDef(328), &kPartitionSchemesGenericAllFlash);
  EXPECT_EQ(GetPartitionSchemesDef(0xffffffffu), nullptr);
}

TEST_F(ProductDbTest, AReadableFileReplacesTheBuiltInOneForTheProcess) {
  // Id 1 stands twice, and the lookup below returns "one", the first. Row 87 is gone because the
  // file replaces the built-in rows and is not merged with them.
  WriteDb(R"({"createTimeInSecs": 7, "productModels": [
      {"productModelID": {"productModelId": 1, "productModelName": "one"}},
      {"productModelID": {"productModelId": "kProductModelAppNode"}},
      {"productModelID": {"productModelId": 1, "productModelName": "later"}}]})");
  LogCapture log;
  const ProductModelDB& db = GetProductModelDB();
  EXPECT_EQ(db.CreateTimeInSecs, 7);
  EXPECT_EQ(log.Count("Using Product Model Database from JSON file."), 1);
  EXPECT_EQ(GetProductModelDef(87), nullptr);
  EXPECT_EQ(GetProductModelIDDef(1)->Name, "one");
  EXPECT_NE(GetProductModelDef(58), nullptr);
  // Later changes of the file or the directory do not count.
  std::remove((scope_.root() + "/home/velantra/data/kavix/product_model_db.json").c_str());
  FLAGS_database_dir = "/elsewhere";
  EXPECT_EQ(&GetProductModelDB(), &db);
}

TEST_F(ProductDbTest, AnUnreadableFileFallsBackToTheBuiltInOne) {
  // Broken syntax, an id of digits in quotes and a null row. One bad row rejects the whole file,
  // so no part of it is used.
  for (const char* bad : {"{", R"({"productModels": [{"productModelID": {"productModelId": "1"}}]})",
                          R"({"productModels": [null]})"}) {
    ResetProductModelDBForTesting();
    WriteDb(bad);
    EXPECT_EQ(&GetProductModelDB(), &KProductModelDB) << bad;
    auto [db, err] = GetProductModelDBFromJsonFile();
    EXPECT_FALSE(db);
    EXPECT_TRUE(err.text().starts_with("Failed to parse Json with err=")) << err.text();
  }
  // Reading the file directly follows the flag at each call, so no reset is needed here.
  FLAGS_database_dir = "/nowhere";
  EXPECT_EQ(GetProductModelDBFromJsonFile().second.text(),
            "File /nowhere/product_model_db.json does not exist!");
}

TEST_F(ProductDbTest, FirstQuestionFromManyThreads) {
  LogCapture log;
  // Each thread writes only its own slot, so the vector needs no lock. A single log line shows
  // that one thread chose for all eight.
  std::vector<const ProductModelDB*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &GetProductModelDB(); });
  }
  for (auto& t : threads) t.join();
  for (const auto* db : seen) EXPECT_EQ(db, &KProductModelDB);
  EXPECT_EQ(log.Count("Using Product Model Database from memory."), 1);
}

TEST_F(ProductDbTest, LookupsWithinARow) {
  const ProductModelDef* micro = GetProductModelDef(7);
  ASSERT_NE(micro, nullptr);
  EXPECT_EQ(micro->GetChassisModelDef("X11SSE-F"), &kChassisSupermicroMicrocloudType2);
  EXPECT_EQ(micro->GetChassisModelDef("X10SLE"), &kChassisSupermicroMicrocloudType1);
  // Chassis lookup ignores spaces around the board name, while the baseboard lookup below compares
  // exactly and finds nothing for a leading space.
  EXPECT_EQ(micro->GetChassisModelDef("  X11SSE-F "), &kChassisSupermicroMicrocloudType2);
  LogCapture log;
  // An unlisted board falls back to the row's first chassis and is logged.
  EXPECT_EQ(micro->GetChassisModelDef("S2600WF0"), &kChassisSupermicroMicrocloudType1);
  EXPECT_EQ(log.Count("Cannot find chassis for baseboard S2600WF0 product Microcloud"), 1);
  EXPECT_EQ(ProductModelDef().GetChassisModelDef("X"), nullptr);

  const ProductModelDef* ucs = GetProductModelDef(87);
  ASSERT_NE(ucs, nullptr);
  ASSERT_NE(ucs->GetBaseboardModelDef("UCSC-C240-M5L"), nullptr);
  EXPECT_EQ(ucs->GetBaseboardModelDef("UCSC-C240-M5L")->BmcInfo->IpmiLanChannel, 1u);
  EXPECT_EQ(ucs->GetBaseboardModelDef(" UCSC-C240-M5L"), nullptr);
  EXPECT_EQ(ucs->GetProcessorModelDef("Intel(R) Xeon(R) Gold 6142 CPU @ 2.60GHz"),
            ucs->ProcessorModelVec[0].get());
  // The version has to match in full; leaving out the clock speed is enough to miss it.
  EXPECT_EQ(ucs->GetProcessorModelDef("Intel(R) Xeon(R) Gold 6142 CPU"), nullptr);
}

// Pins the defaults that the AppNode profile measures a node against.
TEST(ProductDbFlagsTest, AppNodeMinimums) {
  EXPECT_EQ(FLAGS_default_app_node_minimum_system_disk_size_in_byte, 240057409536u);
  EXPECT_EQ(FLAGS_default_app_node_minimum_cpu_core_count, 32);
  EXPECT_EQ(FLAGS_default_app_node_minimum_memory_size_in_gb, 128);
  EXPECT_EQ(FLAGS_database_dir, "/home/velantra/data/kavix");
}

}  // namespace
}  // namespace velantra::hal
