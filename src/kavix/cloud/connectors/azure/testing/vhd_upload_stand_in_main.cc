// Stand-in for the outside VHD upload tool: accepts exactly the argument
// words the upload operation sends (anything else: exit 64), records them,
// and writes the file as a page blob (Put Blob, then Put Page in pieces of
// at most 4 MiB) to the host "<account>.blob.<baseurl>".
//
// Environment:
//   VHD_UPLOAD_STANDIN_ARGV_FILE  each run appends its words, one a line,
//                                 then a line "--end--"
//   VHD_UPLOAD_STANDIN_SCRIPT     per run, comma-separated (the last one
//                                 repeats): "N" exit N (0 uploads first),
//                                 "partial:N" half the upload then exit N,
//                                 "hang" sleep (with a child) until killed,
//                                 "kill" die by SIGKILL, "spam:BYTES" print
//                                 that much progress, then upload
//   VHD_UPLOAD_STANDIN_PID_FILE   each run writes its process id there
//   FLAGS_curl_http_default_ssl_ca_cert_file, FLAGS_curl_http_default_connect_to
//                                 CA file and connect-to list (comma-separated)

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "marvend/base/uri_encode.h"
#include "marvend/vault/util/azure_request_signer.h"
#include "open_util/base/string_util.h"
#include "util/net/curl/curl_new_http_client.h"

namespace {

using velantra::ZeroCopyBuffer;
using velantra::marvend::vault::util::AzureRequestSigner;
using velantra::marvend::vault::util::AzureRequestSigningParams;
using velantra::util::net::CurlHttpClientInterface;
using velantra::util::net::CurlNewHttpClient;

constexpr int kUsage = 64;
constexpr int64_t kMaxPiece = 4 << 20;

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

struct Args {
  std::string path, account, key, container, blob, parallelism, baseurl, proxy_ip, proxy_port;
};

bool ParseArgs(int argc, char** argv, Args* out) {
  if (argc != 16 && argc != 20) return false;
  if (std::string(argv[1]) != "upload") return false;
  const char* names[] = {"--localvhdpath", "--stgaccountname", "--stgaccountkey",
                         "--containername", "--blobname", "--parallelism",
                         "--baseurl", "--http_proxy_ip", "--http_proxy_port"};
  std::string* values[] = {&out->path, &out->account, &out->key, &out->container, &out->blob,
                           &out->parallelism, &out->baseurl, &out->proxy_ip, &out->proxy_port};
  const int pairs = (argc - 2) / 2;
  for (int i = 0; i < pairs; ++i) {
    if (std::string(argv[2 + 2 * i]) != names[i]) return false;
    *values[i] = argv[3 + 2 * i];
    if (values[i]->empty()) return false;
  }
  return std::all_of(out->parallelism.begin(), out->parallelism.end(), ::isdigit);
}

// The script entry of this run: runs so far are counted in the argv file.
std::string ScriptEntry(int run) {
  const auto entries = velantra::Split(Env("VHD_UPLOAD_STANDIN_SCRIPT"), ",", true, true);
  if (entries.empty()) return "0";
  return entries[std::min<size_t>(run, entries.size() - 1)];
}

int RecordRun(int argc, char** argv) {
  const std::string file = Env("VHD_UPLOAD_STANDIN_ARGV_FILE");
  if (file.empty()) return 0;
  int runs = 0;
  {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) runs += line == "--end--";
  }
  std::ofstream out(file, std::ios::app);
  for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
  out << "--end--\n";
  return runs;
}

class Uploader {
 public:
  explicit Uploader(const Args& args) : args_(args) {
    CurlHttpClientInterface::Params params;
    params.max_concurrent_requests = -1;
    params.ssl_ca_cert_file = Env("FLAGS_curl_http_default_ssl_ca_cert_file");
    params.connect_to = velantra::Split(Env("FLAGS_curl_http_default_connect_to"), ",", true, true);
    client_ = std::make_shared<CurlNewHttpClient>(nullptr, params);
  }

  // Sends one signed request; its HTTP status, -1 on a transfer failure.
  int Send(velantra::util::net::TypeProto type, const std::string& query,
           std::vector<std::pair<std::string, std::string>> headers, const std::string* body) {
    auto rpc = client_->CreateCurlHttpRpc(nullptr);
    rpc->set_type(type);
    rpc->request()->set_url("https://" + args_.account + ".blob." + args_.baseurl + "/" +
                            args_.container + "/" + velantra::marvend::UriEncode(args_.blob, false) +
                            query);
    for (auto& [k, v] : headers) rpc->request()->SetHeaderField(k, v);
    rpc->request()->SetHeaderField("Content-Length", std::to_string(body ? body->size() : 0));
    if (body) rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(*body));
    AzureRequestSigner::AuthParams auth;
    auth.account_name = args_.account;
    auth.access_key = args_.key;
    AzureRequestSigner signer(auth);
    if (!signer.SignRequest(rpc, AzureRequestSigningParams())) return -1;
    bool done = false;
    rpc->request()->Send([&done] { done = true; }, 60000);
    if (!done || !rpc->response()) return -1;
    return rpc->response()->http_status();
  }

  // Uploads `fraction` of the file's pieces; 0 on success, else an exit code.
  int Upload(double fraction) {
    std::ifstream in(args_.path, std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << args_.path << "\n";
      return 2;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int64_t size = (static_cast<int64_t>(data.size()) + 511) / 512 * 512;
    data.resize(size, '\0');
    const int put = Send(velantra::util::net::kPut, "",
                         {{"x-ms-blob-type", "PageBlob"},
                          {"x-ms-blob-content-length", std::to_string(size)}},
                         nullptr);
    if (put != 201) {
      std::cerr << "Put Blob answered " << put << "\n";
      return 1;
    }
    const int64_t pieces = (size + kMaxPiece - 1) / kMaxPiece;
    const int64_t to_send = static_cast<int64_t>(pieces * fraction);
    for (int64_t i = 0; i < to_send; ++i) {
      const int64_t first = i * kMaxPiece;
      const int64_t len = std::min(kMaxPiece, size - first);
      const std::string piece = data.substr(first, len);
      const int status = Send(velantra::util::net::kPut, "?comp=page",
                              {{"x-ms-page-write", "update"},
                               {"x-ms-range", "bytes=" + std::to_string(first) + "-" +
                                                  std::to_string(first + len - 1)}},
                              &piece);
      if (status != 201) {
        std::cerr << "Put Page answered " << status << "\n";
        return 1;
      }
      std::cout << "Uploaded " << first + len << " of " << size << " bytes" << std::endl;
    }
    return 0;
  }

 private:
  const Args args_;
  std::shared_ptr<CurlNewHttpClient> client_;
};

}  // namespace

int main(int argc, char** argv) {
  Args args;
  const int run = RecordRun(argc, argv);
  if (!ParseArgs(argc, argv, &args)) {
    std::cerr << "usage: " << argv[0]
              << " upload --localvhdpath P --stgaccountname A --stgaccountkey K --containername C"
                 " --blobname B --parallelism N --baseurl S [--http_proxy_ip H --http_proxy_port N]\n";
    return kUsage;
  }
  if (const std::string pid_file = Env("VHD_UPLOAD_STANDIN_PID_FILE"); !pid_file.empty()) {
    std::ofstream(pid_file) << getpid() << "\n";
  }
  const std::string entry = ScriptEntry(run);
  if (entry == "hang") {
    // A child of its own, so that only a kill of the whole group ends both.
    if (fork() == 0) {
      for (;;) pause();
    }
    for (;;) pause();
  }
  if (entry == "kill") raise(SIGKILL);
  Uploader uploader(args);
  if (entry.rfind("partial:", 0) == 0) {
    uploader.Upload(0.5);
    return atoi(entry.c_str() + 8);
  }
  if (entry.rfind("spam:", 0) == 0) {
    int64_t left = atoll(entry.c_str() + 5);
    const std::string line(1023, '.');
    while (left > 0) {
      std::cout << line << "\n";
      left -= 1024;
    }
    std::cout.flush();
    return uploader.Upload(1.0);
  }
  const int status = atoi(entry.c_str());
  if (status != 0) {
    std::cerr << "upload failed (scripted " << status << ")\n";
    return status;
  }
  return uploader.Upload(1.0);
}
