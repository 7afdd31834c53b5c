#pragma once

// How the facade serves a request: a family of operations declares one
// ServeRequest overload per request record it serves; every other record
// takes the template, which answers "<Method>: not built".

#include <memory>
#include <string>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_context.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_interface.h"
#include "open_util/thread/callback_muter.h"

namespace velantra::kavix::cloud::gcp {

template <typename Params>
void ServeRequest(thread::CallbackMuter*, Params, GcpConnectorInterface::ErrorCallback done,
                  const char* name) {
  done(base::Error(base::ErrorProto::kInvalidRequest, std::string(name) + ": not built"));
}

// False, after answering kInvalidRequest, when the record cannot carry an
// operation (no operation context with a runner and a tracer name, no GCP
// connector context, no progress reporter).
inline bool CheckBaseParams(const GcpConnectorInterface::BaseParams& params,
                            const GcpConnectorInterface::ErrorCallback& done, const char* name) {
  if (params.op_context && params.op_context->runner &&
      !params.op_context->mem_tracer_component.empty() && params.progress_reporter &&
      std::dynamic_pointer_cast<GcpConnectorContext>(params.connector_context)) {
    return true;
  }
  done(base::Error(base::ErrorProto::kInvalidRequest,
                   std::string(name) +
                       ": an operation context with a runner, a GCP connector context and a "
                       "progress reporter are needed"));
  return false;
}

// Starts `op` with a completion that hands its outcome to `done`, muted with
// the facade's muter.
template <typename Op>
void StartOp(thread::CallbackMuter* muter, std::shared_ptr<Op> op,
             GcpConnectorInterface::ErrorCallback done) {
  Op* raw = op.get();
  std::function<void()> step = [raw, done = std::move(done)] {
    done(base::Error(static_cast<base::ErrorProto::Type>(raw->error()), raw->error_detail()));
  };
  muter->Wrap(&step);
  op->Start(std::move(step), true, op);
}

// Builds and starts `Op` from its record, with the record's operation-id
// refresh listener when it has one; a record that cannot carry an operation
// is refused.
template <typename Op, typename Params>
void StartRequestOp(thread::CallbackMuter* muter, const char* name, Params params,
                    GcpConnectorInterface::ErrorCallback done) {
  if (!CheckBaseParams(params, done, name)) return;
  GcpConnectorInterface::Listener listener;
  if constexpr (requires { params.op_id_refresh_listener; }) {
    listener = params.op_id_refresh_listener;
  }
  auto op = std::make_shared<Op>(std::move(params));
  if (listener) op->AddOpIdRefreshListener(std::move(listener));
  StartOp(muter, std::move(op), std::move(done));
}

}  // namespace velantra::kavix::cloud::gcp
