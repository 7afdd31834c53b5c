#include "util/hal/product_functions.h"

#include <unistd.h>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/hal_flags.h"
#include "util/hal/product_helper.h"
#include "util/utils/file_util.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeAnswer;
using utils::testing::FakeExecScope;
using utils::testing::FakeExecutor;

constexpr char kIdFile[] = "/home/velantra/data/kavix/product_model.json";

class ProductIdFileTest : public ::testing::Test {
 protected:
  ProductIdFileTest() {
    ResetProductModelDBForTesting();
    MockProductModelId().ResetForTesting();
    scope_.exec().AnswerProgram("/bin/ps", {"1"});
    scope_.exec().AnswerProgram("chown", {});
  }
  ~ProductIdFileTest() override {
    ResetProductModelDBForTesting();
    MockProductModelId().ResetForTesting();
  }
  FakeExecScope scope_;
  gflags::FlagSaver flags_;
};

TEST_F(ProductIdFileTest, ReadingTheFile) {
  EXPECT_EQ(GetCurrentProductModelDef().second.text(), std::string("File ") + kIdFile +
                                                           " does not exist!");
  scope_.WriteNodeFile(kIdFile, R"({"productModelId": "kProductModelAppNode"})");
  auto [row, err] = GetCurrentProductModelDef();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(row->ProductModelID, kProductModelIDAppNode);

  scope_.WriteNodeFile(kIdFile, R"({"productModelId": 15, "productModelName": "gone"})");
  EXPECT_EQ(GetCurrentProductModelDef().second.text(),
            "Can't find matching product model definitions. Product Id: "
            "kProductModelAppliance15 Product Name: gone\n");
  scope_.WriteNodeFile(kIdFile, "[58]");
  EXPECT_TRUE(GetCurrentProductModelDef().second.text().starts_with("Failed to parse Json"));
  scope_.WriteNodeFile(kIdFile, R"({"productModelId": "58"})");
  EXPECT_TRUE(GetCurrentProductModelDef().second.text().starts_with("Failed to parse Json"));
}

TEST_F(ProductIdFileTest, MockIdInTestBuilds) {
  if (!utils::IsQaBuild()) GTEST_SKIP() << "the flag can only be set in a qa build";
  ASSERT_FALSE(MockProductModelId().Set("58"));
  EXPECT_EQ(GetCurrentProductModelDef().first->ProductModelID, kProductModelIDAppNode);
  MockProductModelId().ResetForTesting();
  ASSERT_FALSE(MockProductModelId().Set("999"));
  EXPECT_EQ(GetProductModelIdDefFromJsonFile().second.text(),
            "Can't find matching product model definition for mock product ID 999\n");
}

TEST_F(ProductIdFileTest, CreatingTheFile) {
  CreateProductModelIDFile(87, false);
  EXPECT_EQ(utils::ReadFile(kIdFile).first,
            "{\n \"productModelId\": 87,\n \"productModelName\": \"UCS-C240M5H8\",\n "
            "\"productIsVirtual\": false,\n \"productModelType\": \"StorageNode\"\n}");
  LogCapture log;
  CreateProductModelIDFile(58, false);
  EXPECT_EQ(log.Count(std::string("File already exists. Not Overriding ") + kIdFile), 1);
  EXPECT_EQ(GetCurrentProductModelDef().first->ProductModelID->Id, 87);
  CreateProductModelIDFile(58, true);
  EXPECT_EQ(GetCurrentProductModelDef().first->ProductModelID->Id, 58);

  // An id without a row is written as null and reads back as model 0.
  CreateProductModelIDFile(15, true);
  EXPECT_EQ(utils::ReadFile(kIdFile).first, "null");
  auto [id, err] = GetProductModelIdDefFromJsonFile();
  ASSERT_FALSE(err);
  EXPECT_EQ(*id, ProductModelIDDef{});
}

// The grandparent id from ps output reaches no shell and no further
// command unless it is a process number.
TEST_F(ProductIdFileTest, ParentProcessDetailsRunNoShell) {
  const std::string parent = std::to_string(::getppid());
  auto& exec = scope_.exec();
  for (const std::string& gp : {std::string("12; touch /tmp/owned"), std::string("4242")}) {
    exec.ClearRuns();
    exec.AnswerProgram("/bin/ps", {"x"});
    exec.Answer({"/usr/bin/timeout", "--kill-after=5", "180", "/bin/ps", "ho", "ppid", parent},
                {gp});
    printParentProcessDetails();
    bool ran_gp = false;
    for (const auto& run : exec.Runs()) {
      for (const auto& arg : run) {
        EXPECT_EQ(arg.find("bash"), std::string::npos) << arg;
        EXPECT_EQ(arg.find("touch"), std::string::npos) << arg;
        ran_gp |= arg == "4242";
      }
    }
    EXPECT_EQ(ran_gp, gp == "4242") << gp;
  }
}

}  // namespace
}  // namespace velantra::hal
