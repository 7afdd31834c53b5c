#include "kavix/cloud/connectors/gcp/gcp_connector_context.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

DEFINE_int32(kavix_cloud_gcp_curl_max_ed_component_threads, 16,
             "Maximum number of component threads");

namespace velantra::kavix::cloud::gcp {

namespace {
constexpr int64_t kMaxPort = 65535;
}  // namespace

GcpConnectorContext::GcpConnectorContext(std::string name, int64_t version, int32_t instance_id,
                                         std::shared_ptr<thread::ClosureRunner> runner,
                                         std::shared_ptr<const GcpCredentials> credentials,
                                         std::string proxy_host, int64_t proxy_port,
                                         std::string proxy_userid, std::string proxy_password)
    : GcpConnectorContextInterface(std::move(name), version, instance_id, std::move(runner)),
      credentials_(std::move(credentials)),
      proxy_host_(std::move(proxy_host)),
      proxy_port_(proxy_port),
      proxy_userid_(std::move(proxy_userid)),
      proxy_password_(std::move(proxy_password)) {
  LOG(INFO) << "Creating Kavix GCP connector context with version: " << version
            << ", instance_id: " << instance_id;
  if (!proxy_host_.empty()) {
    // The client takes a 32-bit port: a value it cannot hold is refused
    // rather than cut to another port.
    if (proxy_port_ < 1 || proxy_port_ > kMaxPort) {
      http_client_error_ =
          "Invalid http proxy port: " + std::to_string(proxy_port_) + " (1 to 65535)";
      LOG(ERROR) << http_client_error_;
      return;
    }
    client_params_.proxy_host = proxy_host_;
    client_params_.proxy_port = static_cast<int>(proxy_port_);
    if (!proxy_userid_.empty() && !proxy_password_.empty()) {
      client_params_.proxy_username = proxy_userid_;
      client_params_.proxy_password = proxy_password_;
    }
    LOG(INFO) << "Using http proxy: " << proxy_host_;
  }
  // Without an event driver the client would run each call on the sending
  // runner and hold it for the call's whole life: the context gives it one.
  const int threads = std::max(1, FLAGS_kavix_cloud_gcp_curl_max_ed_component_threads);
  event_driver_ = std::make_shared<thread::EventDriver>(threads, "", 1);
  http_client_ = std::make_shared<util::net::CurlNewHttpClient>(event_driver_, client_params_);
}

GcpConnectorContext::~GcpConnectorContext() {
  // The client's executors run on the event driver: the client goes first.
  http_client_.reset();
  ReleaseOwnEventDriver(std::move(event_driver_));
}

std::string GcpConnectorContext::access_token() const {
  std::lock_guard<std::mutex> l(mu_);
  return access_token_;
}

void GcpConnectorContext::SetAccessToken(std::string token) {
  std::lock_guard<std::mutex> l(mu_);
  access_token_ = std::move(token);
}

bool GcpConnectorContext::JoinRefresh(std::function<void()> done) {
  std::lock_guard<std::mutex> l(mu_);
  if (done) refresh_waiters_.push_back(std::move(done));
  if (refreshing_) return false;
  refreshing_ = true;
  return true;
}

void GcpConnectorContext::EndRefresh() {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard<std::mutex> l(mu_);
    refreshing_ = false;
    waiters.swap(refresh_waiters_);
  }
  for (auto& w : waiters) w();
}

bool GcpConnectorContext::refresh_in_progress() const {
  std::lock_guard<std::mutex> l(mu_);
  return refreshing_;
}

}  // namespace velantra::kavix::cloud::gcp
