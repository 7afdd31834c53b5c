#pragma once

// What the AWS connector tests share: a stand-in on loopback that the HTTP
// clients reach under the real host names (its CA and connect-to list
// installed as the clients' defaults), an environment without AWS
// credentials, profiles or region and with the instance metadata service
// switched off, and credentials the stand-in accepts. All is put back as it
// was at the end. A guard catches every connection to a host and port the
// stand-in does not serve (the metadata address 169.254.169.254 among
// them): it reaches a loopback listener that counts and closes it.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gflags/gflags.h>

#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/aws/testing/aws_stand_in.h"
#include "open_util/net/http_test_util.h"
#include "util/net/curl/curl_http_client_interface.h"

namespace velantra::kavix::cloud::aws::testing {

// A loopback listener that accepts, counts and closes connections.
class ConnectionTrap {
 public:
  ConnectionTrap() : fd_(velantra::net::testing::ListenLoopback(&port_)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        hits_.fetch_add(1);
        close(c);
      }
    });
  }
  ~ConnectionTrap() {
    stop_.store(true);
    thread_.join();
    close(fd_);
  }
  ConnectionTrap(const ConnectionTrap&) = delete;
  ConnectionTrap& operator=(const ConnectionTrap&) = delete;

  uint16_t port() const { return port_; }
  int hits() const { return hits_.load(); }

 private:
  uint16_t port_ = 0;
  const int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int> hits_{0};
  std::thread thread_;
};

class AwsTestEnv {
 public:
  explicit AwsTestEnv(AwsStandIn::Options options = AwsStandIn::Options())
      : stand_in_(std::move(options)),
        saved_ca_(FLAGS_curl_http_default_ssl_ca_cert_file),
        saved_connect_to_(FLAGS_curl_http_default_connect_to) {
    FLAGS_curl_http_default_ssl_ca_cert_file = stand_in_.ca_file();
    FLAGS_curl_http_default_connect_to = GuardedConnectToList();
    for (const char* name :
         {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
          "AWS_DEFAULT_PROFILE", "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE", "AWS_REGION",
          "AWS_DEFAULT_REGION", "AWS_ROLE_ARN", "AWS_WEB_IDENTITY_TOKEN_FILE",
          "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "AWS_CONTAINER_CREDENTIALS_FULL_URI",
          "AWS_EC2_METADATA_SERVICE_ENDPOINT", "AWS_EC2_METADATA_DISABLED"}) {
      const char* value = std::getenv(name);
      saved_env_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(name);
    }
    // No request of a test reaches the real metadata address.
    setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
  }

  ~AwsTestEnv() {
    FLAGS_curl_http_default_ssl_ca_cert_file = saved_ca_;
    FLAGS_curl_http_default_connect_to = saved_connect_to_;
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  AwsTestEnv(const AwsTestEnv&) = delete;
  AwsTestEnv& operator=(const AwsTestEnv&) = delete;

  AwsStandIn& stand_in() { return stand_in_; }
  // Connections the guard caught.
  int guard_hits() const { return trap_.hits(); }

  // Which of the stand-in's secrets reached `text` (a test's whole log):
  // empty when none did, else its kind, never the value itself.
  std::string LeakIn(const std::string& text) const {
    for (const std::string& secret : stand_in_.KnownSecrets()) {
      if (text.find(secret) != std::string::npos) return "a secret key or token";
    }
    for (const std::string& signature : stand_in_.ReceivedSignatures()) {
      if (text.find(signature) != std::string::npos) return "a request signature";
    }
    return "";
  }

  // For a default-chain test: the metadata service of the stand-in (which
  // needs Options::imds) in place of the real one.
  void UseStandInMetadata() {
    unsetenv("AWS_EC2_METADATA_DISABLED");
    setenv("AWS_EC2_METADATA_SERVICE_ENDPOINT", stand_in_.ImdsEndpoint().c_str(), 1);
  }

  // The stand-in's first key pair, optionally with a role to assume.
  std::shared_ptr<AwsCredentials> Credentials(
      SubscriptionType type = kAWSCommercial, const std::string& iam_role_arn = "") const {
    auto creds = std::make_shared<AwsCredentials>();
    creds->set_access_key_id(stand_in_.key().access_key_id);
    creds->set_secret_access_key(stand_in_.key().secret_access_key);
    creds->set_subscription_type(type);
    if (!iam_role_arn.empty()) {
      creds->set_auth_method(kUseIAMRole);
      creds->set_iam_role_arn(iam_role_arn);
    }
    return creds;
  }

  // "arn:aws:iam::<account>:role/<name>".
  std::string RoleArn(const std::string& name) const {
    return "arn:aws:iam::" + stand_in_.options().account_id + ":role/" + name;
  }

 private:
  // The stand-in's list, its own ports by address, then everything else
  // to the trap (curl takes the first entry that matches).
  std::string GuardedConnectToList() const {
    std::string list = stand_in_.ConnectToList();
    for (const int port : {stand_in_.port(), stand_in_.imds_port()}) {
      if (port == 0) continue;
      const std::string p = std::to_string(port);
      list += ",127.0.0.1:" + p + ":127.0.0.1:" + p + ",localhost:" + p + ":127.0.0.1:" + p;
    }
    return list + ",::127.0.0.1:" + std::to_string(trap_.port());
  }

  ConnectionTrap trap_;
  AwsStandIn stand_in_;
  const std::string saved_ca_;
  const std::string saved_connect_to_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

}  // namespace velantra::kavix::cloud::aws::testing
