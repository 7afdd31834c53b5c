// Stand-in for the storage tool's copy command: accepts exactly
// "cp <file> gs://<bucket>/<object>" (anything else: exit 64), records its
// words, and uploads the file to the GCP stand-in's storage with a PUT of
// the object.
//
// Environment:
//   GSUTIL_STANDIN_ARGV_FILE     each run appends its words, one "[word]" a
//                                line, then a line "--end--"
//   GSUTIL_STANDIN_SCRIPT        per run, comma-separated (the last one
//                                repeats): "N" exit N (0 uploads first),
//                                "hang" sleep (with a child) until killed,
//                                "kill" die by SIGKILL
//   GSUTIL_STANDIN_PID_FILE      each run writes its process id and its
//                                child's there
//   GSUTIL_STANDIN_TOKEN_FILE    the access token it sends
//   GSUTIL_STANDIN_CA_FILE, GSUTIL_STANDIN_CONNECT_TO
//                                CA file and connect-to list (comma-separated)
//   GSUTIL_STANDIN_STORAGE_HOST  default storage.googleapis.com

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"
#include "util/net/curl/curl_new_http_client.h"

namespace {

using velantra::ZeroCopyBuffer;
using velantra::util::net::CurlHttpClientInterface;
using velantra::util::net::CurlNewHttpClient;

constexpr int kUsage = 64;

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int RecordRun(int argc, char** argv) {
  const std::string file = Env("GSUTIL_STANDIN_ARGV_FILE");
  if (file.empty()) return 0;
  int runs = 0;
  {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) runs += line == "--end--";
  }
  std::ofstream out(file, std::ios::app);
  for (int i = 1; i < argc; ++i) out << "[" << argv[i] << "]\n";
  out << "--end--\n";
  return runs;
}

std::string ScriptEntry(int run) {
  const auto entries = velantra::Split(Env("GSUTIL_STANDIN_SCRIPT"), ",", true, true);
  if (entries.empty()) return "0";
  return entries[std::min<size_t>(run, entries.size() - 1)];
}

// "gs://<bucket>/<object>": false when either is missing.
bool ParseDestination(const std::string& url, std::string* bucket, std::string* object) {
  if (url.rfind("gs://", 0) != 0) return false;
  const size_t slash = url.find('/', 5);
  if (slash == std::string::npos) return false;
  *bucket = url.substr(5, slash - 5);
  *object = url.substr(slash + 1);
  return !bucket->empty() && !object->empty();
}

std::string EscapeObject(const std::string& object) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t slash = object.find('/', start);
    out += googleapis::client::EscapeForUrl(object.substr(start, slash - start));
    if (slash == std::string::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

int Upload(const std::string& path, const std::string& bucket, const std::string& object) {
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    std::cerr << "CommandException: No URLs matched: " << path << "\n";
    return 1;
  }
  const std::string data = ReadFile(path);
  CurlHttpClientInterface::Params params;
  params.max_concurrent_requests = -1;
  params.ssl_ca_cert_file = Env("GSUTIL_STANDIN_CA_FILE");
  params.connect_to = velantra::Split(Env("GSUTIL_STANDIN_CONNECT_TO"), ",", true, true);
  auto client = std::make_shared<CurlNewHttpClient>(nullptr, params);
  auto rpc = client->CreateCurlHttpRpc(nullptr);
  rpc->set_type(velantra::util::net::kPut);
  std::string host = Env("GSUTIL_STANDIN_STORAGE_HOST");
  if (host.empty()) host = "storage.googleapis.com";
  rpc->request()->set_url("https://" + host + "/" + googleapis::client::EscapeForUrl(bucket) + "/" +
                          EscapeObject(object));
  std::string token = ReadFile(Env("GSUTIL_STANDIN_TOKEN_FILE"));
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  rpc->request()->SetHeaderField("Authorization", "Bearer " + token);
  rpc->request()->SetHeaderField("Content-Type", "application/octet-stream");
  rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(data));
  bool done = false;
  rpc->request()->Send([&done] { done = true; }, 60000);
  const int status = done && rpc->response() ? rpc->response()->http_status() : -1;
  if (status != 200) {
    std::cerr << "ServiceException: " << status << "\n";
    return 1;
  }
  std::cout << "Copying file://" << path << " [Content-Type=application/octet-stream]..."
            << std::endl;
  std::cerr << "Operation completed over 1 objects/" << data.size() << " B." << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int run = RecordRun(argc, argv);
  std::string bucket, object;
  if (argc != 4 || std::string(argv[1]) != "cp" || !ParseDestination(argv[3], &bucket, &object)) {
    std::cerr << "usage: " << argv[0] << " cp <file> gs://<bucket>/<object>\n";
    return kUsage;
  }
  const std::string entry = ScriptEntry(run);
  const std::string pid_file = Env("GSUTIL_STANDIN_PID_FILE");
  if (entry == "hang") {
    // A child of its own, so that only a kill of the whole group ends both.
    const pid_t child = fork();
    if (child == 0) {
      for (;;) pause();
    }
    if (!pid_file.empty()) std::ofstream(pid_file) << getpid() << "\n" << child << "\n";
    for (;;) pause();
  }
  if (!pid_file.empty()) std::ofstream(pid_file) << getpid() << "\n";
  if (entry == "kill") raise(SIGKILL);
  const int status = atoi(entry.c_str());
  if (status != 0) {
    std::cerr << "upload failed (scripted " << status << ")\n";
    return status;
  }
  return Upload(argv[2], bucket, object);
}
