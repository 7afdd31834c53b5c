#pragma once

// The state every operation of one cloud connector shares for one account.

#include <cstdint>
#include <memory>
#include <string>

#include "open_util/thread/closure_runner.h"
#include "open_util/thread/event_driver.h"
#include "util/net/curl/curl_http_rpc.h"

namespace velantra::kavix::cloud {

extern const char kOperations[];
extern const char kSelflink[];

class ConnectorContext {
 public:
  ConnectorContext(std::string endpoint_url, int64_t version, int32_t instance_id,
                   std::shared_ptr<thread::ClosureRunner> runner)
      : endpoint_url_(std::move(endpoint_url)),
        version_(version),
        instance_id_(instance_id),
        runner_(std::move(runner)) {}
  virtual ~ConnectorContext() = default;

  ConnectorContext(const ConnectorContext&) = delete;
  ConnectorContext& operator=(const ConnectorContext&) = delete;

  // Whether the owner must refresh the credentials the context works with.
  virtual bool NeedsRefresh() const { return false; }

  // Base URL of the cloud's management interface, ending in "/".
  const std::string& endpoint_url() const { return endpoint_url_; }
  int64_t version() const { return version_; }
  int32_t instance_id() const { return instance_id_; }
  const std::shared_ptr<thread::ClosureRunner>& runner() const { return runner_; }

 private:
  const std::string endpoint_url_;
  const int64_t version_;
  const int32_t instance_id_;
  const std::shared_ptr<thread::ClosureRunner> runner_;
};

// The body of a finished call's response; empty (with a warning) when it has
// none.
std::string FetchResponseStr(const std::shared_ptr<const util::net::CurlHttpRpc>& rpc);

// The id of a GCP long-running operation named by the "selfLink" member of a
// JSON response: what follows the first "operations" and one more character.
std::string FetchOperationIdStr(const std::shared_ptr<const util::net::CurlHttpRpc>& rpc);

// Drops a context's hold on its own event driver. A driver cannot stop from
// one of its own threads, and a context's last reference can go with a
// closure that runs there: then the driver is released on a thread of its own.
void ReleaseOwnEventDriver(std::shared_ptr<thread::EventDriver> driver);

}  // namespace velantra::kavix::cloud
