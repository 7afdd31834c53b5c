// Side by side through bench/paired.h (A B A B, median ratio): SigV4
// signatures per second of our signer beside botocore's (the machine's
// python3, kept running and fed batch sizes over a pipe, so its start-up
// stays out of the turns), for a POST with a 1 KB and a 1 MB body.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "paired.h"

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
  explicit Botocore(size_t body_bytes) {
    script_ = "/tmp/aws_sdk_bench_signer." + std::to_string(getpid()) + ".py";
    std::ofstream(script_) << kSigner;
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to[0], 0);
      dup2(from[1], 1);
      close(to[1]);
      close(from[0]);
      execlp("python3", "python3", script_.c_str(), std::to_string(body_bytes).c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to[0]);
    close(from[1]);
    in_ = fdopen(to[1], "w");
    out_ = fdopen(from[0], "r");
    ok_ = ReadLine() == "ready";
    if (!ok_) fprintf(stderr, "aws_sdk_bench: botocore for python3 missing; no peer\n");
  }
  ~Botocore() {
    if (in_ != nullptr) fclose(in_);
    if (out_ != nullptr) fclose(out_);
    if (pid_ > 0) {
      int status;
      waitpid(pid_, &status, 0);
    }
    unlink(script_.c_str());
  }
  bool ok() const { return ok_; }
  void Sign(int n) {
    fprintf(in_, "%d\n", n);
    fflush(in_);
    ok_ = ReadLine() == "done";
  }

 private:
  std::string ReadLine() {
    char buf[64];
    if (out_ == nullptr || fgets(buf, sizeof(buf), out_) == nullptr) return "";
    std::string line(buf);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  std::string script_;
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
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
