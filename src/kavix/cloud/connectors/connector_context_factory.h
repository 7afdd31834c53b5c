#pragma once

// The one object through which a cluster manager obtains the connector
// context of its cloud account.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kavix/base/error.h"
#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/component_context.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "open_util/base/operation_id_issuer.h"
#include "open_util/misc/base_op.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"

namespace velantra::kavix::cloud {

class ConnectorContextFactory {
 public:
  struct ProxyConfig {
    std::string host;
    int64_t port = -1;
    std::string userid;
    std::string password;
  };
  using DoneCallback = std::function<void(std::shared_ptr<ConnectorContext>, base::Error)>;

  explicit ConnectorContextFactory(std::shared_ptr<ComponentContext> component_context);
  ~ConnectorContextFactory();

  ConnectorContextFactory(const ConnectorContextFactory&) = delete;
  ConnectorContextFactory& operator=(const ConnectorContextFactory&) = delete;

  // A new operation context whose ids come from the factory's issuer.
  std::shared_ptr<misc::BaseOp::Context> NewBaseOpContext();

  // Asks the connector of the cloud the credentials name for a new context;
  // `done` gets it with the outcome of its login. Host, user and password are
  // moved out of `proxy_config`.
  void NewConnectorContext(const Credentials& credentials,
                           std::shared_ptr<thread::ClosureRunner> runner,
                           std::shared_ptr<ProxyConfig> proxy_config, DoneCallback done,
                           bool drevan_mode, bool use_pooled_executor);

 private:
  const std::shared_ptr<ComponentContext> component_context_;
  thread::CallbackMuter callback_muter_;
  misc::BaseOp::ActiveOpSet active_op_set_;
  thread::SpinLock op_id_lock_{""};
  OperationIdIssuer op_id_issuer_;
};

}  // namespace velantra::kavix::cloud
