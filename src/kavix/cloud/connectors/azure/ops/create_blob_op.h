#pragma once

// Creates an empty page blob of a given length (Put Blob).

#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"

namespace velantra::kavix::cloud::azure {

class CreateBlobOp : public StorageOpBase {
 public:
  // `overwrite`: replace a blob of that name; else an existing blob is
  // kept and the operation ends with kAlreadyExists.
  explicit CreateBlobOp(AzureConnectorInterface::CreateBlobParams params, bool overwrite = false);
  ~CreateBlobOp() override;

 protected:
  void StartImpl() override;

 private:
  AzureConnectorInterface::CreateBlobParams params_;
  const bool overwrite_;
};

}  // namespace velantra::kavix::cloud::azure
