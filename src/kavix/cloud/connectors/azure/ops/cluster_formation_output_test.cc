// A talkative cluster creator program: its output is read to the end as it
// comes, piece by piece, so the child never blocks on a full pipe and the
// process does not grow with what it prints. FORMATION_OUTPUT_BYTES sets
// the amount (50 MB).

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/ops/create_velantra_cluster_op.h"
#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::Error;
using base::ErrorProto;

namespace fs = std::filesystem;

class FormationOutputTest : public NetworkOpTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/formation_output_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* env = getenv("FORMATION_OUTPUT_BYTES");
    bytes_ = env ? atoll(env) : int64_t{50} << 20;
    // The bulk, then a line that says all of it went into the pipe.
    std::ofstream(dir_ + "/fake_pelmorth")
        << "#!/bin/sh\n"
        << "yes 'pelmorth: waiting for the nodes to come up' | head -c " << bytes_ << " || exit 7\n"
        << "echo 'pelmorth: done' >&2\n"
        << "echo written > '" << dir_ << "/written'\n";
    ::chmod((dir_ + "/fake_pelmorth").c_str(), 0755);
    saved_cmd_ = FLAGS_kavix_cloud_azure_pelmorth_cmd;
    FLAGS_kavix_cloud_azure_pelmorth_cmd = dir_ + "/fake_pelmorth";
  }
  void TearDown() override {
    FLAGS_kavix_cloud_azure_pelmorth_cmd = saved_cmd_;
    fs::remove_all(dir_);
  }

  Error Form() {
    auto p = Params<CreateVelantraClusterOp::Params>();
    p.private_ips = {"127.0.0.10", "127.0.0.11", "127.0.0.12"};
    p.cluster_name = "c1";
    p.cluster_type = CloudClusterInfo::kSmall;
    // The pieces still pass through the log calls, but are not written out.
    const int32_t saved_level = FLAGS_minloglevel;
    FLAGS_minloglevel = google::WARNING;
    const Error e = Run(std::make_shared<CreateVelantraClusterOp>(std::move(p)), 120);
    FLAGS_minloglevel = saved_level;
    return e;
  }

  std::string dir_;
  std::string saved_cmd_;
  int64_t bytes_ = 0;
};

TEST_F(FormationOutputTest, EveryByteIsReadAndTheChildEndsWell) {
  const Error e = Form();
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_TRUE(fs::exists(dir_ + "/written"));
}

using FormationMemoryTest = FormationOutputTest;

TEST_F(FormationMemoryTest, OutputDoesNotGrowMemory) {
  rusage before;
  getrusage(RUSAGE_SELF, &before);
  const Error e = Form();
  rusage after;
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_TRUE(fs::exists(dir_ + "/written"));
  // Peak resident size, kilobytes: well below what was printed.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, bytes_ / 1024 / 3);
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
