#pragma once

// What the Azure connector tests share: a stand-in on loopback that the
// HTTP clients reach under the real host names (its CA and connect-to list
// installed as the clients' defaults), waits scaled down, credentials of
// each subscription type, and operation contexts on serial runners.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <gflags/gflags.h>

#include "kavix/base/error.h"
#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/azure/azure_connector_context.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"
#include "kavix/cloud/connectors/testing/waiter.h"
#include "open_util/base/walltime.h"
#include "open_util/misc/base_op.h"
#include "open_util/thread/event_driver.h"
#include "util/net/curl/curl_http_client_interface.h"

namespace velantra::kavix::cloud::azure::testing {

class AzureTestEnv {
 public:
  // `wait_scale`: factor on every wait of the operations (60000 ms become
  // 60 ms at 0.001).
  explicit AzureTestEnv(double wait_scale = 0.001,
                        AzureStandIn::Options options = AzureStandIn::Options())
      : stand_in_(std::move(options)),
        saved_ca_(FLAGS_curl_http_default_ssl_ca_cert_file),
        saved_connect_to_(FLAGS_curl_http_default_connect_to),
        saved_scale_(FLAGS_kavix_azure_connector_wait_scale) {
    FLAGS_curl_http_default_ssl_ca_cert_file = stand_in_.ca_file();
    FLAGS_curl_http_default_connect_to = stand_in_.ConnectToList();
    FLAGS_kavix_azure_connector_wait_scale = wait_scale;
    ed_ = std::make_shared<thread::EventDriver>(2, "azure_test", 1);
  }

  ~AzureTestEnv() {
    // Operations still registered let go of their contexts first.
    ops_.DestroyOps();
    for (auto& runner : runners_) {
      for (int i = 0; i < 5000 && runner.use_count() > 1; ++i) usleep(1000);
    }
    runners_.clear();
    FLAGS_curl_http_default_ssl_ca_cert_file = saved_ca_;
    FLAGS_curl_http_default_connect_to = saved_connect_to_;
    FLAGS_kavix_azure_connector_wait_scale = saved_scale_;
  }

  AzureStandIn& stand_in() { return stand_in_; }

  // Credentials the stand-in accepts, for one subscription type.
  std::shared_ptr<AzureCredentials> Credentials(SubscriptionType type = kAzureCommercial) const {
    auto creds = std::make_shared<AzureCredentials>();
    const auto& o = stand_in_.options();
    creds->set_subscription_id(o.subscription_id);
    creds->set_application_id(o.client_id);
    creds->set_application_key(o.client_secret);
    creds->set_subscription_type(type);
    if (type != kAzureStackADFS) creds->set_tenant_id(o.tenant_id);
    if (IsAzureStackEntity(type)) {
      creds->set_azure_stack_region(o.stack_region);
      creds->set_azure_stack_hub_domain_name(o.stack_domain);
    }
    return creds;
  }

  // A serial runner (one worker thread of its own), kept until the end of
  // the test: an event driver must not be destroyed on its own thread.
  std::shared_ptr<thread::ClosureRunner> NewRunner() {
    auto runner = std::make_shared<thread::EventDriver>(1, "azure_op", 1);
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

  std::shared_ptr<AzureConnectorContext> NewContext(SubscriptionType type,
                                                    std::shared_ptr<thread::ClosureRunner> runner) {
    const auto& o = stand_in_.options();
    std::string endpoint =
        type == kAzureGovCloud   ? FLAGS_kavix_cloud_azure_gov_arm_endpoint
        : type == kAzureCommercial ? FLAGS_kavix_cloud_azure_public_arm_endpoint
                                   : "https://management." + o.stack_region + "." + o.stack_domain + "/";
    return std::make_shared<AzureConnectorContext>(endpoint, -1, 0, std::move(runner),
                                                   Credentials(type), "", -1, "", "");
  }

 private:
  AzureStandIn stand_in_;
  const std::string saved_ca_;
  const std::string saved_connect_to_;
  const double saved_scale_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::vector<std::shared_ptr<thread::ClosureRunner>> runners_;
  misc::BaseOp::ActiveOpSet ops_;
};

using ::velantra::kavix::cloud::testing::Waiter;

}  // namespace velantra::kavix::cloud::azure::testing
