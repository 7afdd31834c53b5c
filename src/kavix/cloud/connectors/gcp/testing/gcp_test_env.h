#pragma once

// What the GCP connector tests share: a service account whose RSA key pair
// is made at test time with openssl, a stand-in on loopback that knows its
// public key and that the HTTP clients reach under the configured host
// names (its CA and connect-to list installed as the clients' defaults),
// waits scaled down, and operation contexts on serial runners.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gflags/gflags.h>

#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_context.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "kavix/cloud/connectors/testing/waiter.h"
#include "open_util/base/walltime.h"
#include "open_util/misc/base_op.h"
#include "open_util/thread/event_driver.h"
#include "util/net/curl/curl_http_client_interface.h"

namespace velantra::kavix::cloud::gcp::testing {

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A 2048-bit RSA key pair made with openssl in a folder of its own.
class TestServiceAccount {
 public:
  explicit TestServiceAccount(std::string email = "standin-sa@standin-project.iam.gserviceaccount.com")
      : email_(std::move(email)),
        dir_(::velantra::kavix::cloud::testing::MakeTempDir("gcp_sa")) {
    const std::string key = dir_ + "/key.pem";
    const std::string pub = dir_ + "/key.pub.pem";
    const std::string cmd = "openssl genrsa -out '" + key + "' 2048 2>/dev/null && openssl rsa -in '" +
                            key + "' -pubout -out '" + pub + "' 2>/dev/null";
    ok_ = std::system(cmd.c_str()) == 0;
    private_pem_ = ReadTextFile(key);
    public_pem_ = ReadTextFile(pub);
    ok_ = ok_ && !private_pem_.empty() && !public_pem_.empty();
  }
  ~TestServiceAccount() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool ok() const { return ok_; }
  const std::string& email() const { return email_; }
  const std::string& private_pem() const { return private_pem_; }
  const std::string& public_pem() const { return public_pem_; }
  std::string private_key_file() const { return dir_ + "/key.pem"; }
  const std::string& dir() const { return dir_; }

 private:
  std::string email_;
  std::string dir_;
  bool ok_ = false;
  std::string private_pem_;
  std::string public_pem_;
};

class GcpTestEnv {
 public:
  static constexpr char kProject[] = "standin-project";

  // `wait_scale`: factor on every wait of the operations; `extra_hosts`
  // are served beside the configured ones.
  explicit GcpTestEnv(double wait_scale = 0.001, std::vector<std::string> extra_hosts = {})
      : saved_ca_(FLAGS_curl_http_default_ssl_ca_cert_file),
        saved_connect_to_(FLAGS_curl_http_default_connect_to),
        saved_scale_(FLAGS_kavix_gcp_connector_wait_scale) {
    GcpStandIn::Options options;
    options.hosts = ConfiguredHosts();
    options.hosts.insert(options.hosts.end(), extra_hosts.begin(), extra_hosts.end());
    options.token_url = FLAGS_kavix_cloud_gcp_oauth2_token_url;
    options.scope_base = FLAGS_kavix_cloud_gcp_scope_base_url;
    options.accounts[account_.email()] = account_.public_pem();
    stand_in_ = std::make_unique<GcpStandIn>(std::move(options));
    FLAGS_curl_http_default_ssl_ca_cert_file = stand_in_->ca_file();
    FLAGS_curl_http_default_connect_to = stand_in_->ConnectToList();
    FLAGS_kavix_gcp_connector_wait_scale = wait_scale;
  }

  ~GcpTestEnv() {
    // Operations still registered let go of their contexts first.
    ops_.DestroyOps();
    for (auto& runner : runners_) {
      for (int i = 0; i < 5000 && runner.use_count() > 1; ++i) usleep(1000);
    }
    runners_.clear();
    stand_in_.reset();
    FLAGS_curl_http_default_ssl_ca_cert_file = saved_ca_;
    FLAGS_curl_http_default_connect_to = saved_connect_to_;
    FLAGS_kavix_gcp_connector_wait_scale = saved_scale_;
  }

  GcpStandIn& stand_in() { return *stand_in_; }
  // Operations registered and not yet finished.
  int64_t active_ops() const { return ops_.Size(); }
  const TestServiceAccount& account() const { return account_; }

  std::shared_ptr<GcpCredentials> Credentials() const {
    auto creds = std::make_shared<GcpCredentials>();
    creds->set_type("service_account");
    creds->set_project_id(kProject);
    creds->set_client_email_address(account_.email());
    creds->set_encrypted_client_private_key(account_.private_pem());
    return creds;
  }

  // A serial runner of its own, kept until the end of the test: an event
  // driver must not be destroyed on its own thread.
  std::shared_ptr<thread::ClosureRunner> NewRunner() {
    auto runner = std::make_shared<thread::EventDriver>(1, "gcp_op", 1);
    runners_.push_back(runner);
    return runner;
  }

  std::shared_ptr<misc::BaseOp::Context> NewOpContext(
      std::shared_ptr<thread::ClosureRunner> runner) {
    auto context = std::make_shared<misc::BaseOp::Context>();
    context->runner = std::move(runner);
    context->active_op_set_mutator = ops_.FetchMutator();
    context->mem_tracer_component = "KavixCloudConnector";
    context->now_usecs_getter = [] { return WallTime::NowUsecs(); };
    return context;
  }

  std::shared_ptr<GcpConnectorContext> NewContext(std::shared_ptr<thread::ClosureRunner> runner) {
    return std::make_shared<GcpConnectorContext>("", -1, 0, std::move(runner), Credentials(), "",
                                                 -1, "", "");
  }

 private:
  TestServiceAccount account_;
  const std::string saved_ca_;
  const std::string saved_connect_to_;
  const double saved_scale_;
  std::unique_ptr<GcpStandIn> stand_in_;
  std::vector<std::shared_ptr<thread::ClosureRunner>> runners_;
  misc::BaseOp::ActiveOpSet ops_;
};

using ::velantra::kavix::cloud::testing::Waiter;

}  // namespace velantra::kavix::cloud::gcp::testing
