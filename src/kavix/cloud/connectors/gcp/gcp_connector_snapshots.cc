/*
 * Starts the snapshot operations from their records. The three overloads differ only in the
 * operation type they give to Serve, which checks the common part and passes the new operation to
 * StartOp.
 */
#include "kavix/cloud/connectors/gcp/gcp_connector_snapshots.h"

#include "kavix/cloud/connectors/gcp/ops/create_snapshot_op.h"
#include "kavix/cloud/connectors/gcp/ops/delete_snapshot_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_snapshot_info_op.h"

namespace velantra::kavix::cloud::gcp {

namespace {

// Does the work of StartRequestOp without the listener step; none of the three snapshot records
// has an `op_id_refresh_listener`.
template <typename Op, typename Params>
void Serve(thread::CallbackMuter* muter, Params params, GcpConnectorInterface::ErrorCallback done,
           const char* name) {
  // The check borrows `params` and `done`, so both are still whole for the moves below; on refusal
  // it has already answered `done`.
  if (!CheckBaseParams(params, done, name)) return;
  StartOp(muter, std::make_shared<Op>(std::move(params)), std::move(done));
}

}  // namespace

void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::FetchSnapshotInfoParams params,
                  GcpConnectorInterface::ErrorCallback done, const char* name) {
  Serve<FetchSnapshotInfoOp>(muter, std::move(params), std::move(done), name);
}

void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::CreateSnapshotParams params,
                  GcpConnectorInterface::ErrorCallback done, const char* name) {
  Serve<CreateSnapshotOp>(muter, std::move(params), std::move(done), name);
}

void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::DeleteSnapshotParams params,
                  GcpConnectorInterface::ErrorCallback done, const char* name) {
  Serve<DeleteSnapshotOp>(muter, std::move(params), std::move(done), name);
}

}  // namespace velantra::kavix::cloud::gcp
