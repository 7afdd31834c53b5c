/*
 * Tests how a node's product model is detected, cached in the id file and read back. The first
 * fixture works on the id file alone. The second feeds hardware facts held in memory to the lookup
 * and to the generic profiles, and counts the reads to see which step decided. The third runs the
 * whole path over recorded tool output, from detection to the two written files. The chosen
 * database outlives a test, so the fixtures reset it before and after, and a FlagSaver puts
 * changed flags back.
 */
#include "util/hal/product_functions.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/hal_flags.h"
#include "util/hal/hal_testing.h"
#include "util/hal/hardware_common.h"
#include "util/hal/product_helper.h"
#include "util/utils/file_util.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeAnswer;
using utils::testing::FakeExecScope;
using utils::testing::FakeExecutor;

// The directory is the default of FLAGS_database_dir, so tests that use this path must leave that
// flag alone. The file itself lives under the root of the FakeExecScope, not at this place on the
// machine.
constexpr char kIdFile[] = "/home/velantra/data/kavix/product_model.json";

class ProductIdFileTest : public ::testing::Test {
 protected:
  ProductIdFileTest() {
    // The database choice and the mock id both survive from one test to the next. Without the
    // resets here and in the destructor, a mock id set by one test would answer for the file in
    // another.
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
  // A missing file is reported as an error that names the path; no default model takes its place.
  EXPECT_EQ(GetCurrentProductModelDef().second.text(), std::string("File ") + kIdFile +
                                                           " does not exist!");
  // The id may be written as a symbol or as a bare number, as 15 is below. Digits in quotes are
  // neither, so "58" fails to parse.
  scope_.WriteNodeFile(kIdFile, R"({"productModelId": "kProductModelAppNode"})");
  auto [row, err] = GetCurrentProductModelDef();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(row->ProductModelID, kProductModelIDAppNode);

  // Id 15 parses but has no row, so the error comes from the lookup. It names the id by its symbol
  // and repeats the product name found in the file.
  scope_.WriteNodeFile(kIdFile, R"({"productModelId": 15, "productModelName": "gone"})");
  EXPECT_EQ(GetCurrentProductModelDef().second.text(),
            "Can't find matching product model definitions. Product Id: "
            "kProductModelAppliance15 Product Name: gone\n");
  // Valid JSON of the wrong shape already fails at parsing, before a row is looked for.
  scope_.WriteNodeFile(kIdFile, "[58]");
  EXPECT_TRUE(GetCurrentProductModelDef().second.text().starts_with("Failed to parse Json"));
  scope_.WriteNodeFile(kIdFile, R"({"productModelId": "58"})");
  EXPECT_TRUE(GetCurrentProductModelDef().second.text().starts_with("Failed to parse Json"));
}

TEST_F(ProductIdFileTest, MockIdInTestBuilds) {
  if (!utils::IsQaBuild()) GTEST_SKIP() << "the flag can only be set in a qa build";
  // No id file exists in this test, so the row for 58 can only come from the mock id. Set returns
  // an error value, and false means success.
  ASSERT_FALSE(MockProductModelId().Set("58"));
  EXPECT_EQ(GetCurrentProductModelDef().first->ProductModelID, kProductModelIDAppNode);
  MockProductModelId().ResetForTesting();
  // Set accepts a number that no row has; the failure shows only when the id is looked up.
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
  // The last argument says whether an existing file may be replaced. With false the file keeps
  // model 87 and one line is logged; with true the same call changes it to 58.
  CreateProductModelIDFile(58, false);
  EXPECT_EQ(log.Count(std::string("File already exists. Not Overriding ") + kIdFile), 1);
  EXPECT_EQ(GetCurrentProductModelDef().first->ProductModelID->Id, 87);
  CreateProductModelIDFile(58, true);
  EXPECT_EQ(GetCurrentProductModelDef().first->ProductModelID->Id, 58);

  // An id without a row is written as null and reads back as model 0.
  CreateProductModelIDFile(15, true);
  EXPECT_EQ(utils::ReadFile(kIdFile).first, "null");
  auto [id, err] = GetProductModelIdDefFromJsonFile();
  // Reading null is not an error: the caller gets a default ProductModelIDDef and has to look at
  // the id itself.
  ASSERT_FALSE(err);
  EXPECT_EQ(*id, ProductModelIDDef{});
}

// The grandparent id from ps output reaches no shell and no further
// command unless it is a process number.
TEST_F(ProductIdFileTest, ParentProcessDetailsRunNoShell) {
  const std::string parent = std::to_string(::getppid());
  auto& exec = scope_.exec();
  // The first value starts with digits but is not a number as a whole, so it must be dropped. The
  // second is a plain process number and must be used.
  for (const std::string& gp : {std::string("12; touch /tmp/owned"), std::string("4242")}) {
    exec.ClearRuns();
    exec.AnswerProgram("/bin/ps", {"x"});
    // Only this exact command, which asks for the parent of our parent, prints gp. Other ps calls
    // print "x".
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
    // Checked in both directions: 4242 has to appear as an argument of a later command when ps
    // printed it, and must not appear otherwise.
    EXPECT_EQ(ran_gp, gp == "4242") << gp;
  }
}


// Detection over node facts.

using testing::FactsOf;
using testing::NodeFacts;

// Throws on a missing id, so a test that names a row no longer in the database stops with that
// number instead of following a null pointer.
const ProductModelDef& Row(int32_t id) {
  const ProductModelDef* row = GetProductModelDef(id);
  if (!row) throw std::runtime_error("no row " + std::to_string(id));
  return *row;
}

class DetectionTest : public ::testing::Test {
 protected:
  DetectionTest() { ResetProductModelDBForTesting(); }
  ~DetectionTest() override { ResetProductModelDBForTesting(); }
  FakeExecScope scope_;  // no product_model_db.json: the built-in database
  gflags::FlagSaver flags_;
};

TEST_F(DetectionTest, BuiltInRowsAreFoundFromTheirOwnHardware) {
  // Each row's own baseboard, disks, processors and memory (rows that share
  // all of these with another, such as 13 and 14, cannot be told apart).
  struct Case {
    int32_t id;
    // Two reads mean that the baseboard and the disks were enough, and the processors and memory
    // were not asked for. A rise to 3 means that two rows have become alike in board and disks.
    int reads;  // hardware queries made
  } cases[] = {{42, 2}, {87, 2}, {28, 2}, {40, 2}, {91, 2}, {81, 2}, {8, 2}, {55, 2},
               {59, 2}, {83, 2}, {5, 2}, {76, 2}, {68, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const NodeFacts facts = FactsOf(Row(c.id));
    auto id = lookupProductModel(KProductModelDB, facts.Reader());
    EXPECT_EQ(id->Id, c.id) << Row(c.id).ProductModelID->Name;
    EXPECT_EQ(facts.reads[0] + facts.reads[1] + facts.reads[2] + facts.reads[3], c.reads) << c.id;
    for (int r : facts.reads) EXPECT_LE(r, 1) << "each fact is read once, row " << c.id;
  }
}

// Dell boards name the server only by the system id of their OEM record.
TEST_F(DetectionTest, DellSystemIds) {
  auto& exec = scope_.exec();
  exec.LoadGolden(std::string(UTILS_TESTDATA) + "/dmidecode_dell.golden");
  struct Case {
    // The low byte comes first: "16 07" is system id 0x0716, which belongs to row 42.
    const char* id_bytes;  // little-endian after the 0xFE mark
    int32_t row;
  } cases[] = {{"16 07", 42}, {"37 07", 28}, {"57 07", 40}};
  for (const auto& c : cases) {
    testing::AnswerDellSystemId(exec, c.id_bytes);
    exec.ClearRuns();
    NodeFacts facts = FactsOf(Row(c.row));
    NodeHardwareReader reader = facts.Reader();
    // Only the baseboard goes through the real tool reader; disks, processors and memory still
    // come from the facts. The three runs counted below are therefore all spent on naming the
    // board.
    reader.Baseboard = utils::GetBaseboardInfo;
    EXPECT_EQ(lookupProductModel(KProductModelDB, reader)->Id, c.row) << c.id_bytes;
    EXPECT_EQ(exec.Runs().size(), 3u) << "baseboard, OEM strings and the OEM record, once";
  }
}

TEST_F(DetectionTest, NodesThatFitNoRowAreUnknown) {
  // Each node here starts as a perfect match for row 42 and is changed in one point, so that point
  // alone explains the result 0.
  NodeFacts stranger = FactsOf(Row(42));
  stranger.board.ProductName = "X11DPT-B";
  EXPECT_EQ(lookupProductModel(KProductModelDB, stranger.Reader())->Id, 0)
      << "unknown board: the unknown and AppNode rows have no disk entries";

  NodeFacts bigger = FactsOf(Row(42));
  // Doubling a single disk is enough, since each disk has to fit the row's listed capacity and not
  // just one of them.
  bigger.disks.NvmeSsdInfo.DiskList[0].Capacity *= 2;
  EXPECT_EQ(lookupProductModel(KProductModelDB, bigger.Reader())->Id, 0);

  // A board that dmidecode cannot read is one the database does not know.
  NodeFacts vm = FactsOf(Row(42));
  // The read error is not passed on to the caller. The lookup logs it as an unknown baseboard and
  // answers with model 0.
  vm.board_err = utils::Err("No SMBIOS record of type 2");
  LogCapture log;
  EXPECT_EQ(lookupProductModel(KProductModelDB, vm.Reader())->Id, 0);
  EXPECT_EQ(log.Count("Baseboard is unknown to product model DB."), 1);
}

TEST_F(DetectionTest, DiskCapacityTolerance) {
  // Being a multiple of 100 makes both limits exact: 970000000000 and 1030000000000 bytes still
  // count as equal, and one byte beyond either does not.
  const uint64_t b = 1000000000000;  // a whole multiple of 100
  struct Case {
    uint64_t listed, capacity;
    bool equal;
  } cases[] = {{b, b * 97 / 100, true},     {b, b * 97 / 100 - 1, false},
               {b, b * 103 / 100, true},    {b, b * 103 / 100 + 1, false},
               {UINT64_MAX, UINT64_MAX, true}, {UINT64_MAX, UINT64_MAX / 100 * 96, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsDiskEquivalentByCapacity(c.listed, c.capacity), c.equal)
        << c.listed << " " << c.capacity;
  }

  // The first field is the number of disks in the entry. A node without disks of a kind fits an
  // entry of 0 and does not fit an entry of 2.
  AttachedDiskModelInfoDef none{0, false, {}};
  AttachedDiskModelInfoDef two{2, false, {std::make_shared<DiskModelDef>(DiskModelDef{.Capacity = b})}};
  NodeFacts f;
  EXPECT_TRUE(isDiskCompatibleInCapacity(f.disks.HddInfo, &none));
  EXPECT_FALSE(isDiskCompatibleInCapacity(f.disks.HddInfo, &two));
  f.AddDisks(f.disks.HddInfo, 1, KMinCapacityDataDisk - 1073741824);  // 499 GiB
  EXPECT_FALSE(isDiskCompatibleInCapacity(f.disks.HddInfo, &none)) << "a small disk never counts";
  // Three disks of 1000000000000 bytes fit an entry that lists two of that size. A further disk of
  // twice the size then makes the whole kind unfit.
  f.AddDisks(f.disks.HddInfo, 3, b);
  EXPECT_TRUE(isDiskCompatibleInCapacity(f.disks.HddInfo, &two)) << "the count is not compared";
  f.AddDisks(f.disks.HddInfo, 1, 2 * b);
  EXPECT_FALSE(isDiskCompatibleInCapacity(f.disks.HddInfo, &two));
}

// A small database whose rows share a board, to reach the later steps.
struct SmallDb {
  ProductModelDB db;
  // Rows differ only in the values passed here; the rest is fixed and agrees with what Node()
  // builds. The entry's maker is "Intel(R) Corporation" while nodes report "Intel", so a match
  // also shows that the two names need not be equal.
  ProductModelDef& Add(int32_t id, const std::string& board, uint64_t nvme_bytes,
                       const std::string& cpu_version, const std::string& dimm_size) {
    auto row = std::make_shared<ProductModelDef>();
    row->ProductModelID = NewProductModelIDDef(id, false);
    row->ChassisModelVec.push_back(std::make_shared<ChassisModelInfoDef>(kChassisGeneric));
    row->BaseboardModelVec.push_back(
        std::make_shared<BaseboardModelInfoDef>(BaseboardModelInfoDef{board, nullptr}));
    auto disks = std::make_shared<DiskModelInfoDef>();
    disks->NvmeSsdDiskModel = std::make_shared<AttachedDiskModelInfoDef>(AttachedDiskModelInfoDef{
        2, false, {std::make_shared<DiskModelDef>(DiskModelDef{.Capacity = nvme_bytes})}});
    row->DiskModelVec.push_back(disks);
    row->ProcessorModelVec.push_back(std::make_shared<ProcessorModelInfoDef>(ProcessorModelInfoDef{
        2, false, {std::make_shared<CpuModelDef>(CpuModelDef{"Intel(R) Corporation", cpu_version,
                                                              "2200 MHz", "10"})}, {}}));
    row->MemModelVec.push_back(std::make_shared<MemModelInfoDef>(MemModelInfoDef{
        2, false, {std::make_shared<DimmModelDef>(DimmModelDef{"Samsung", "DDR4", "2666 MT/s",
                                                                dimm_size})}, {}, 0}));
    // The reference stays good while more rows are added, because the vector holds shared pointers
    // and growing it does not move the row itself.
    auto* raw = row.get();
    db.ProductModelVec.push_back(std::move(row));
    return *raw;
  }
};

// Builds the node that fits a row made by SmallDb::Add with the same four values: two disks, two
// processors and two modules, as the row's entries list.
NodeFacts Node(const std::string& board, uint64_t nvme, const std::string& cpu,
               const std::string& dimm) {
  NodeFacts f;
  f.board.ProductName = board;
  f.AddDisks(f.disks.NvmeSsdInfo, 2, nvme);
  f.AddCpus(2, {"Intel", cpu, "2200 MHz", "10"});
  f.AddDimms(2, {"Samsung", "DDR4", "2666 MT/s", dimm});
  return f;
}

TEST_F(DetectionTest, LaterStepsAndAmbiguity) {
  const uint64_t tb = 1000000000000;
  SmallDb s;
  s.Add(87, "B1", tb, "Silver", "32 GB");
  s.Add(88, "B1", tb, "Gold", "32 GB");
  s.Add(89, "B1", tb, "Gold", "64 GB");
  s.Add(105, "B1", tb, "Gold", "64 GB");  // virtual-cluster id: never a candidate
  // Row 90 gets its board entry and its disk entry twice, so it stands twice in the candidates
  // after the first two steps. The processor step has to bring it back to one, or the lookup would
  // see two matches.
  ProductModelDef& twice = s.Add(90, "B2", tb, "Gold", "64 GB");
  twice.BaseboardModelVec.push_back(twice.BaseboardModelVec[0]);
  twice.DiskModelVec.push_back(twice.DiskModelVec[0]);
  s.Add(91, "B3", tb, "Gold", "64 GB");
  s.Add(92, "B3", tb, "Gold", "64 GB");

  struct Case {
    NodeFacts node;
    int32_t want;  // -1: the fatal stop for several matches
    // The number of reads shows the step that ended the search: baseboard, disks, processors and
    // memory are read in that order, each only when the steps before left the answer open.
    int reads;
  } cases[] = {
      {Node("B1", tb, "Silver", "32 GB"), 87, 3},  // the processor step decides
      {Node("B1", tb, "Gold", "64 GB"), 89, 4},    // two pass the processors; memory decides
      {Node("B1", tb, "Gold", "16 GB"), 0, 4},     // no memory entry fits
      {Node("B1", tb, "Xeon", "32 GB"), 0, 3},     // no processor fits: the unknown record alone
      {Node("B2", tb, "Gold", "64 GB"), 90, 3},    // twice after two steps, once by its processors
      {Node("B3", tb, "Gold", "64 GB"), -1, 4},    // two rows alike: a database fault
  };
  for (auto& c : cases) {
    if (c.want < 0) {
      // When more than one row is left after the memory step, the lookup stops the program instead
      // of choosing one. All four facts have been read by then.
      EXPECT_THROW(lookupProductModel(s.db, c.node.Reader()), utils::FatalStop);
    } else {
      EXPECT_EQ(lookupProductModel(s.db, c.node.Reader())->Id, c.want) << c.node.board.ProductName;
    }
    EXPECT_EQ(c.node.reads[0] + c.node.reads[1] + c.node.reads[2] + c.node.reads[3], c.reads);
  }

  auto board = lookupProductModelFromBaseboardInfo(s.db, {Node("B1", 0, "", "").board, {}});
  // Board B1 gives rows 87, 88 and 89, with the AppNode record behind them. Row 105 has the same
  // board but is left out. B2 gives row 90 once for each of its two board entries and AppNode, so
  // 3.
  ASSERT_EQ(board.size(), 4u);
  EXPECT_EQ(lookupProductModelFromBaseboardInfo(s.db, {Node("B2", 0, "", "").board, {}}).size(), 3u);
  // Index 4 is row 90, since 105 was added before it. Its doubled disk entry turns one candidate
  // into two.
  auto disks = lookupProductModelFromDiskInfo(s.db, {s.db.ProductModelVec[4]->ProductModelID},
                                              Node("B2", tb, "", "").disks);
  EXPECT_EQ(disks.size(), 2u);
  EXPECT_EQ(board.back(), kProductModelIDAppNode);
  for (const auto& id : board) EXPECT_NE(id->Id, 105);
}

TEST_F(DetectionTest, MixedProcessorsAndModules) {
  // The entry allows two models, A and B, and four processors. Three of A and one of B fit it only
  // when AllowMixed is set, although each processor fits by itself.
  ProcessorModelInfoDef cpus{4, false,
                             {std::make_shared<CpuModelDef>(CpuModelDef{"Intel(R) Corp", "A", "1", "8"}),
                              std::make_shared<CpuModelDef>(CpuModelDef{"Intel(R) Corp", "B", "1", "8"})},
                             {}};
  NodeFacts f;
  f.AddCpus(3, {"Intel", "A", "1", "8"});
  f.AddCpus(1, {"Intel", "B", "1", "8"});
  LogCapture log;
  EXPECT_FALSE(processorInfoInProcessorModels(f.cpus, cpus));
  EXPECT_EQ(log.Count("More than one cpu model match"), 1);
  cpus.AllowMixed = true;
  EXPECT_TRUE(processorInfoInProcessorModels(f.cpus, cpus));
  // An empty maker loosens only the comparison of makers. The speed is still compared, so changing
  // it on this one processor makes the whole node unfit.
  f.cpus.CpuList[0].Manufacturer = "";  // an empty maker matches every entry
  EXPECT_TRUE(processorInfoInProcessorModels(f.cpus, cpus));
  f.cpus.CpuList[0].Speed = "2";
  EXPECT_FALSE(processorInfoInProcessorModels(f.cpus, cpus));
  // A node that reports no processors does not fit an entry that expects some. For memory, the
  // last check below shows the other side: no modules fit an entry that lists none.
  EXPECT_FALSE(processorInfoInProcessorModels({}, cpus));

  MemModelInfoDef mem{2, false,
                      {std::make_shared<DimmModelDef>(DimmModelDef{"S", "DDR4", "1", "16 GB"}),
                       std::make_shared<DimmModelDef>(DimmModelDef{"S", "DDR4", "1", "32 GB"})},
                      {}, 0};
  f.AddDimms(1, {"S", "DDR4", "1", "16 GB"});
  f.AddDimms(1, {"S", "DDR4", "1", "32 GB"});
  EXPECT_FALSE(memInfoInMemModels(f.mem, mem));
  mem.AllowMixed = true;
  EXPECT_TRUE(memInfoInMemModels(f.mem, mem));
  // Two modules against an entry of three fail, so the number of modules is compared, unlike the
  // number of disks.
  mem.NumOfDimm = 3;
  EXPECT_FALSE(memInfoInMemModels(f.mem, mem));
  EXPECT_TRUE(memInfoInMemModels({}, MemModelInfoDef{}));
}

TEST_F(DetectionTest, PrintedCandidates) {
  ::testing::internal::CaptureStdout();
  // The list goes to standard output and not to the log, so the test captures stdout. Records are
  // printed in the order given, each with its id and name, below a rule of 59 dashes.
  PrintProductModels("Header:", {kProductModelIDUnknown, kProductModelIDAppNode});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Header:\n" + std::string(59, '-') + "\n\t 0 : \t " + kProductModelIDUnknown->Name +
                "\n\t 58 : \t Compute Node\n\n");
}

// The generic profiles, each over the same nodes.
TEST_F(DetectionTest, GenericProfiles) {
  const uint64_t m = FLAGS_default_app_node_minimum_system_disk_size_in_byte;
  auto app_node = [&](uint64_t sys_bytes, std::vector<std::string> cores,
                      std::vector<std::string> dimms) {
    NodeFacts f;
    f.AddDisks(f.disks.SystemDiskInfo, 1, sys_bytes);
    for (const auto& c : cores) f.AddCpus(1, {"Intel", "X", "1", c});
    for (const auto& d : dimms) f.AddDimms(1, {"S", "DDR4", "1", d});
    return f;
  };
  // The smallest accepted system disk, 97 percent of the minimum, worked out in two parts so that
  // no product overflows. For the default 240057409536 this is 2400574095 * 97 = 232855687215,
  // plus 36 * 97 / 100 = 34, so 232855687249 bytes.
  const uint64_t floor97 = m / 100 * 97 + m % 100 * 97 / 100;
  struct AppCase {
    NodeFacts node;
    bool pass;
  } app[] = {
      {app_node(floor97, {"16", "16"}, {"64 GB", "64 GB"}), true},
      {app_node(floor97 - 1, {"16", "16"}, {"64 GB", "64 GB"}), false},
      {app_node(m, {"16", "15"}, {"64 GB", "64 GB"}), false},
      {app_node(m, {"32", "many"}, {"128 GB"}), false},
      {app_node(m, {"32"}, {"16384 MB", "16384 MB", "96 GB"}), true},
      {app_node(m, {"32"}, {"1023 MB", "127 GB"}), false},  // 1023 MB counts 0
      {app_node(m, {"32"}, {"128 GB", "12 TB"}), true},     // no suffix counts 0
      {app_node(m, {"32"}, {"x GB", "128 GB"}), false},
  };
  for (auto& c : app) EXPECT_EQ(validateAppNodeConfiguration(c.node.Reader()), c.pass);
  NodeFacts no_system;
  EXPECT_FALSE(validateAppNodeConfiguration(no_system.Reader()));

  // Data-disk counts (NVMe, SATA SSD, HDD) → robo, all-flash, dense, general.
  struct DiskCase {
    uint32_t n, s, h;
    bool robo, flash, dense, general;
  } disks[] = {
      {0, 2, 2, true, false, false, false},   {1, 2, 2, false, false, false, false},
      {0, 2, 10, false, false, true, false},  {3, 0, 0, false, true, false, false},
      {3, 0, 2, false, false, false, true},   {3, 1, 2, false, false, false, false},
      {0, 3, 12, false, false, true, false},  {1, 0, 1, false, false, false, true},
  };
  for (const auto& c : disks) {
    NodeFacts f;
    // Disks of one byte are enough, because these profiles look at how many disks there are and
    // not at their size.
    f.AddDisks(f.disks.NvmeSsdInfo, c.n, 1);
    f.AddDisks(f.disks.SataSsdInfo, c.s, 1);
    f.AddDisks(f.disks.HddInfo, c.h, 1);
    const std::string at = std::to_string(c.n) + "/" + std::to_string(c.s) + "/" + std::to_string(c.h);
    EXPECT_EQ(validateRoboNodeConfiguration(f.Reader()), c.robo) << at;
    EXPECT_EQ(validateAllFlashNodeConfiguration(f.Reader()), c.flash) << at;
    EXPECT_EQ(validateDenseStorageNodeConfiguration(f.Reader()), c.dense) << at;
    EXPECT_EQ(validateGeneralStorageNodeConfiguration(f.Reader()), c.general) << at;
    // These nodes have no system disk, processors or memory, so the AppNode profile must refuse
    // them whatever their data disks are.
    EXPECT_FALSE(validateAppNodeConfiguration(f.Reader())) << at;
  }
  NodeFacts robo_fail;
  robo_fail.AddDisks(robo_fail.disks.NvmeSsdInfo, 1, 1);
  robo_fail.AddDisks(robo_fail.disks.SataSsdInfo, 2, 1);
  robo_fail.AddDisks(robo_fail.disks.HddInfo, 2, 1);
  LogCapture log;
  // Called only for its log line, which has to give both the required counts and those found.
  validateRoboNodeConfiguration(robo_fail.Reader());
  EXPECT_EQ(log.Count("Data disk numbers doesn't meet RoboNode requirement: 0 NVMe SSD, 2 SATA "
                      "SSDs and 2 HDDs. Current configuration has: 1 NVMe SSD, 2 SATA SSD, 2 HDD."),
            1);
}


// The current product model on a node, through golden tool output.


class CurrentModelTest : public ::testing::Test {
 protected:
  CurrentModelTest() {
    ResetProductModelDBForTesting();
    testing::GoldenSupermicroNode(scope_, UTILS_TESTDATA);
  }
  ~CurrentModelTest() override { ResetProductModelDBForTesting(); }
  // Takes the directory from the flag at the time of the call, so it follows a test that moves
  // FLAGS_database_dir.
  std::string Read(const std::string& name) {
    return utils::ReadFile(FLAGS_database_dir + "/" + name).first;
  }
  int ToolRuns() { return testing::HardwareToolRuns(scope_); }
  FakeExecScope scope_;
  gflags::FlagSaver flags_;
};

TEST_F(CurrentModelTest, FreshNodeDetectsOnceAndWritesBothFiles) {
  FLAGS_database_dir = "/srv/elsewhere";  // one path source for reading and writing
  LogCapture log;
  auto [id, err] = GetCurrentProductModel();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(id->Id, 0) << "an unknown board whose disks meet no generic profile";
  EXPECT_EQ(log.Count("Created cached product model"), 1);
  EXPECT_EQ(Read("product_model.json"),
            "{\n \"productModelId\": 0,\n \"productModelName\": \"" + id->Name +
                "\",\n \"productIsVirtual\": false,\n \"productModelType\": \"" + id->Type +
                "\"\n}");
  // The unknown platform's serials are the virtual base's: this root lists no interfaces.
  EXPECT_EQ(Read("hardware.json"),
            "{\n \"chassisType\": \"UnknownChassisVendor\",\n \"chassisModel\": "
            "\"UnknownChassisModel\",\n \"velantraChassisSerial\": \"None\",\n \"chassisSerial\": "
            "\"None\",\n \"velantraNodeSerial\": \"None\",\n \"nodeSerial\": \"ZM19BS012345\",\n "
            "\"nodeModel\": \"X11DPT-B\",\n \"maxSlots\": \"1\",\n \"slotNumber\": \"1\",\n "
            "\"ipmiLanChannel\": \"1\",\n \"productModel\": \"" + id->Name +
                "\",\n \"productModelType\": \"" + id->Type +
                "\",\n \"hbaModel\": \"Fusion-MPT Tri-Mode\"\n}");
  struct stat st;
  // stat is a plain system call and knows nothing of the scope, so the root has to be put in front
  // by hand.
  ASSERT_EQ(::stat((scope_.root() + "/srv/elsewhere/hardware.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto [hw, hw_err] = GetHardwareInfo();
  ASSERT_FALSE(hw_err);
  EXPECT_EQ(hw.NodeModel, "X11DPT-B") << "what is written is what is read";

  // A later question in another process reads the file and runs no tool.
  scope_.exec().ClearRuns();
  // The child starts with a copy of the cleared run list, so a program it ran would show there. It
  // reports through its exit code, since a failed EXPECT in the child would not reach the parent,
  // and _exit keeps it from running the fixture's teardown and the remaining tests.
  const pid_t child = ::fork();
  if (child == 0) {
    auto [again, again_err] = GetCurrentProductModel();
    ::_exit(!again_err && again->Id == 0 && scope_.exec().Runs().empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // A cached unknown model is returned as it is; re-detection that finds
  // it again writes nothing.
  EXPECT_EQ(GetCurrentProductModel().first->Id, 0);
  EXPECT_EQ(ToolRuns(), 0);
  // False means that the file was left as it was, not that nothing was looked at: the tool runs
  // counted next show that detection did take place.
  EXPECT_FALSE(UpdateCachedProductModel());
  EXPECT_GT(ToolRuns(), 0);
}

// A node whose SMBIOS table cannot be read (a VM without one, a failing
// dmidecode) is reported as not detected; nothing stops.
TEST_F(CurrentModelTest, NoSmbiosTable) {
  // Only the baseboard query fails, with exit code 1. The rest of the recorded node still answers,
  // so the unknown names below follow from this one command.
  scope_.exec().Answer({"/usr/bin/sudo", "-n", "/usr/sbin/dmidecode", "-t", "baseboard"},
                       {"/sys/firmware/dmi/tables/smbios_entry_point: Permission denied", 1});
  LogCapture log;
  auto [id, err] = GetCurrentProductModel();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(id->Id, 0);
  EXPECT_EQ(log.Count("Baseboard is unknown to product model DB."), 1);
  auto [hw, hw_err] = GetHardwareInfo();
  ASSERT_FALSE(hw_err);
  EXPECT_EQ(hw.NodeModel, "UnknownBaseboardModel");
  EXPECT_EQ(hw.ChassisModel, "UnknownChassisModel");
}

TEST_F(CurrentModelTest, GenericProfilesAndTheApplianceBoards) {
  testing::FakePlatformScope generic("GenericChassisModel");
  // Known hardware whose disks meet the robo profile, in the test mode.
  testing::NodeFacts known = FactsOf(*GetProductModelDef(68));
  // Row 68 would be found by its own hardware. In the test mode its disks are matched against the
  // generic profiles instead, which gives 329.
  FLAGS_generic_product_model_test_mode = true;
  EXPECT_TRUE(UpdateCachedProductModel(known.Reader()));
  EXPECT_EQ(GetCurrentProductModel().first->Id, 329);
  FLAGS_generic_product_model_test_mode = false;

  // Unknown hardware with the same disk counts.
  testing::NodeFacts robo;
  robo.AddDisks(robo.disks.SataSsdInfo, 2, 1);
  robo.AddDisks(robo.disks.HddInfo, 2, 1);
  // Puts the cache back to unknown. The update keeps a known model, so with 329 still in the file
  // the next calls would return false without showing anything about the boards.
  CreateProductModelIDFile(0, true);
  robo.board.ProductName = "S2600TP";  // one of the appliance boards: no generic profile
  EXPECT_FALSE(UpdateCachedProductModel(robo.Reader())) << "unknown again: nothing written";
  EXPECT_EQ(GetCurrentProductModel().first->Id, 0);
  // Only the board name changes between the refused and the accepted update, so the disks cannot
  // be the reason for the difference.
  robo.board.ProductName = "X11DPT-B";
  // Drops the questions asked during the first update, so that the list compared below belongs to
  // this one alone.
  generic.asked().clear();
  LogCapture log;
  EXPECT_TRUE(UpdateCachedProductModel(robo.Reader()));
  EXPECT_EQ(GetCurrentProductModel().first->Id, 329);
  EXPECT_EQ(log.Count("Updated cached product model from"), 1);
  auto [hw, err] = GetHardwareInfo();
  ASSERT_FALSE(err);
  EXPECT_EQ(hw.ChassisModel, "GenericChassisModel");
  EXPECT_EQ(hw.NodeModel, "SYS-2029BT-HNR") << "generic nodes name the system";
  EXPECT_EQ(hw.NodeSerial, "S123456X9A01234");
  EXPECT_EQ(hw.VelantraChassisSerial + " " + hw.VelantraNodeSerial + " " + hw.ChassisSerial + " " +
                hw.SlotNumber,
            "VCS-1 VNS-1 CS-1 3");
  EXPECT_EQ(generic.asked(), (std::vector<std::string>{"GetVelantraChassisSerial",
                                                       "GetVelantraNodeSerial", "GetChassisSerial",
                                                       "GetNodeSlot"}));
  EXPECT_FALSE(UpdateCachedProductModel(robo.Reader())) << "a known cached model stays";
}

}  // namespace
}  // namespace velantra::hal
