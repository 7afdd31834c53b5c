#pragma once

// The GCP connector facade: each request becomes one GCP operation, which
// is started and whose outcome reaches the caller's callback. Requests whose
// operations are not part of this build answer kInvalidRequest
// "<Method>: not built".

#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/gcp_connector_interface.h"
#include "open_util/thread/callback_muter.h"

DECLARE_int32(kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);
DECLARE_int32(kavix_cloud_gcp_resource_status_check_interval_msecs);
DECLARE_int32(kavix_cloud_gcp_maximum_name_length);

namespace velantra::kavix::cloud::gcp {

class GcpConnector : public GcpConnectorInterface {
 public:
  GcpConnector() = default;
  // Callbacks of requests that finish later are dropped.
  ~GcpConnector() override;

  void NewConnectorContext(NewConnectorContextParams params,
                           NewConnectorContextCallback done) override;
  void RefreshAccessToken(RefreshAccessTokenParams params, ErrorCallback done) override;
#define VELANTRA_GCP_OVERRIDE_REQUEST(Name, listener) \
  void Name(Name##Params params, ErrorCallback done) override;
  VELANTRA_GCP_CONNECTOR_REQUESTS(VELANTRA_GCP_OVERRIDE_REQUEST)
#undef VELANTRA_GCP_OVERRIDE_REQUEST

 private:
  thread::CallbackMuter muter_;
};

}  // namespace velantra::kavix::cloud::gcp
