#pragma once

// The HTTP client of the cloud connectors: each call runs on one of a
// bounded pool of executors, on the workers of an event-driver component
// whose concurrency is the pool's size.

#include <atomic>
#include <memory>
#include <vector>

#include <gflags/gflags_declare.h>

#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/spin_lock.h"
#include "util/net/curl/curl_http_client_interface.h"
#include "util/net/curl/curl_http_rpc_executor.h"

DECLARE_int32(curl_http_client_max_request_executors);

namespace velantra::util::net {

class CurlNewHttpClient : public CurlHttpClientInterface {
 public:
  // Without an event driver, or with max_concurrent_requests below 0, calls
  // run synchronously on the sending thread.
  CurlNewHttpClient(std::shared_ptr<thread::EventDriver> event_driver,
                    const Params& params);
  ~CurlNewHttpClient() override;

  CurlHttpRpc::Ptr CreateCurlHttpRpc(std::function<void()> unused) override;

  // Runs one call; reached through the call's send function only.
  void ExecuteCurlHttpRpc(const CurlHttpRpc::Ptr& rpc);

  std::shared_ptr<CurlHttpRpcExecutor> AcquireExecutor();
  void ReleaseExecutor(std::shared_ptr<CurlHttpRpcExecutor> executor);

  int max_num_curl_rpc_executors() const { return max_num_curl_rpc_executors_; }
  // Executors made so far (they are reused, never dropped).
  int64_t num_executors_created() const { return next_executor_id_.load() + 1; }

 private:
  const Params params_;
  thread::CallbackMuter muter_;
  std::shared_ptr<thread::EventDriver> event_driver_;
  int max_num_curl_rpc_executors_ = 1;
  thread::EventDriver::Component* ed_component_ = nullptr;
  thread::SpinLock executors_sl_{"curl_executors"};
  std::vector<std::shared_ptr<CurlHttpRpcExecutor>> idle_executors_;
  std::atomic<int64_t> next_executor_id_{-1};
};

}  // namespace velantra::util::net
