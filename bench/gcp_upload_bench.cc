// Side by side through bench/paired.h (A B A B, median ratio): one upload
// of a 1 KiB file through UploadFileToStorageOp, whose child is bash running
// the storage tool's stand-in (a real PUT to the GCP stand-in), beside
//   - a bare `bash -c true` start: the floor of any upload by a child
//     process;
//   - the same bash command line started directly and waited for: what the
//     operation adds around the child (its event driver, pipes, time-out);
// and the operation running `true` as its tool beside `bash -c true`: the
// operation's own cost with the tool's taken out.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gcp_bench_state.h"
#include "paired.h"
#include "peer_spawn.h"

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/upload_file_to_storage_op.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using bench_gcp::State;

constexpr char kBucket[] = "bench-bucket";
constexpr char kObject[] = "images/small.img";

struct UploadState {
  std::shared_ptr<State> gcp;
  std::string file;
};

std::shared_ptr<UploadState> NewUploadState() {
  auto s = std::make_shared<UploadState>();
  s->gcp = bench_gcp::NewState();
  bench_gcp::LogIn(s->gcp);
  const std::string dir = s->gcp->env->account().dir();
  s->file = dir + "/small.img";
  std::ofstream(s->file, std::ios::binary) << std::string(1024, 'x');
  std::ofstream(dir + "/token") << s->gcp->context->access_token();
  auto& stand_in = s->gcp->env->stand_in();
  setenv("GSUTIL_STANDIN_TOKEN_FILE", (dir + "/token").c_str(), 1);
  setenv("GSUTIL_STANDIN_CA_FILE", stand_in.ca_file().c_str(), 1);
  setenv("GSUTIL_STANDIN_CONNECT_TO", stand_in.ConnectToList().c_str(), 1);
  FLAGS_kavix_cloud_gcp_gsutil_copy_cmd = std::string(GSUTIL_STAND_IN) + " cp";
  return s;
}

int64_t UploadThroughOp(const UploadState& s) {
  UploadFileToStorageOp::Params p;
  p.op_context = s.gcp->env->NewOpContext(s.gcp->runner);
  p.connector_context = s.gcp->context;
  p.progress_reporter = [](std::string) {};
  p.bucket = kBucket;
  p.local_file_path = s.file;
  p.object_name = kObject;
  auto op = std::make_shared<UploadFileToStorageOp>(std::move(p));
  testing::Waiter<bool> done;
  s.gcp->runner->Add([&, op] { op->Start([&] { done.Set(true); }, true, op); });
  bool finished = false;
  done.Wait(&finished);
  // A failed upload would time only the failure.
  if (op->error() != base::ErrorProto::kNoError) std::abort();
  return 1;
}

int64_t BashTrue() {
  if (bench::Spawn({"bash", "-c", "true"}) != 0) std::abort();
  return 1;
}

std::pair<bench::Side, bench::Side> BesideBashTrue() {
  auto s = NewUploadState();
  bench::Side ours = [s] { return UploadThroughOp(*s); };
  bench::Side peer = BashTrue;
  return {ours, peer};
}

std::pair<bench::Side, bench::Side> BesideTheBareCommand() {
  auto s = NewUploadState();
  // The argv the operation gives its child, started here without it.
  UploadFileToStorageOp::Params p;
  p.op_context = s->gcp->env->NewOpContext(s->gcp->runner);
  p.connector_context = s->gcp->context;
  p.progress_reporter = [](std::string) {};
  p.bucket = kBucket;
  p.local_file_path = s->file;
  p.object_name = kObject;
  const std::vector<std::string> argv = UploadFileToStorageOp(std::move(p)).BuildArgv();
  bench::Side ours = [s] { return UploadThroughOp(*s); };
  bench::Side peer = [argv] {
    if (bench::Spawn(argv) != 0) std::abort();
    return int64_t{1};
  };
  return {ours, peer};
}

std::pair<bench::Side, bench::Side> NoToolBesideBashTrue() {
  auto s = NewUploadState();
  bench::Side ours = [s] {
    FLAGS_kavix_cloud_gcp_gsutil_copy_cmd = "true";
    return UploadThroughOp(*s);
  };
  bench::Side peer = BashTrue;
  return {ours, peer};
}

VELANTRA_PAIRING("1 KiB upload through the operation / bash -c true", "upload",
                 [] { return BesideBashTrue(); });
VELANTRA_PAIRING("1 KiB upload through the operation / the same command bare", "upload",
                 [] { return BesideTheBareCommand(); });
VELANTRA_PAIRING("the operation with `true` as its tool / bash -c true", "upload",
                 [] { return NoToolBesideBashTrue(); });

}  // namespace
}  // namespace velantra::kavix::cloud::gcp

VELANTRA_PAIRED_MAIN();
