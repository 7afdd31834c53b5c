// Side by side through bench/paired.h (A B A B, median ratio): SigV4
// signatures per second of our signer beside botocore's (the machine's
// python3, kept running and fed batch sizes over a pipe, so its start-up
// stays out of the turns), for a POST with a 1 KB and a 1 MB body.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "paired.h"
#include "peer_spawn.h"

#include "kavix/cloud/connectors/aws/sdk/aws_sigv4_signer.h"

namespace Aws::Bench {
namespace {

constexpr char kSigner[] = R"PY(
import sys
from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
body = b"x" * int(sys.argv[1])
signer = SigV4Auth(Credentials("AKIDEXAMPLE", "secret", "token"), "ec2", "us-east-1")
print("ready", flush=True)
for line in sys.stdin:
    for _ in range(int(line)):
        r = AWSRequest(method="POST", url="https://ec2.us-east-1.amazonaws.com/", data=body)
        r.headers["Content-Type"] = "application/x-www-form-urlencoded; charset=utf-8"
        signer.add_auth(r)
    print("done", flush=True)
)PY";

// botocore's signer in a python3 process of its own.
class Botocore {
 public:
  explicit Botocore(size_t body_bytes)
      : script_(WriteScript()),
        peer_({"python3", script_, std::to_string(body_bytes)}),
        ok_(peer_.ReadLine() == "ready") {
    if (!ok_) fprintf(stderr, "aws_sdk_bench: botocore for python3 missing; no peer\n");
  }
  ~Botocore() { unlink(script_.c_str()); }
  bool ok() const { return ok_; }
  void Sign(int n) { ok_ = peer_.Ask(std::to_string(n)) == "done"; }

 private:
  static std::string WriteScript() {
    const std::string path = "/tmp/aws_sdk_bench_signer." + std::to_string(getpid()) + ".py";
    std::ofstream(path) << kSigner;
    return path;
  }

  std::string script_;
  velantra::bench::PipedPeer peer_;
  bool ok_ = false;
};

std::pair<velantra::bench::Side, velantra::bench::Side> SignaturePairing(size_t body_bytes,
                                                                        int batch) {
  auto signer = std::make_shared<Client::AWSAuthV4Signer>("ec2", "us-east-1");
  auto request = std::make_shared<Http::HttpRequest>();
  request->method = Http::HttpMethod::HTTP_POST;
  request->host = "ec2.us-east-1.amazonaws.com";
  request->body.assign(body_bytes, 'x');
  request->SetHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  const Auth::AWSCredentials credentials("AKIDEXAMPLE", "secret", "token");
  velantra::bench::Side ours = [signer, request, credentials, batch] {
    for (int i = 0; i < batch; ++i) {
      Http::HttpRequest r = *request;
      signer->SignRequest(r, credentials, Utils::DateTime::Now());
      benchmark::DoNotOptimize(r);
    }
    return int64_t{batch};
  };
  auto peer_process = std::make_shared<Botocore>(body_bytes);
  velantra::bench::Side peer = [peer_process, batch] {
    if (!peer_process->ok()) return int64_t{0};
    peer_process->Sign(batch);
    return int64_t{batch};
  };
  return {ours, peer};
}

VELANTRA_PAIRING("SigV4 signature of a 1 KB POST / botocore", "signature",
                 [] { return SignaturePairing(1024, 200); });
VELANTRA_PAIRING("SigV4 signature of a 1 MB POST / botocore", "signature",
                 [] { return SignaturePairing(1 << 20, 5); });

}  // namespace
}  // namespace Aws::Bench

VELANTRA_PAIRED_MAIN();
