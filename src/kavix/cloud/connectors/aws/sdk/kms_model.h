#pragma once

// KMS ListAliases of the client layer (JSON 1.1).

#include <functional>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/sdk/aws_error.h"

namespace Aws::KMS {

class KMSClient;

struct AliasListEntry {
  std::string AliasName;
  std::string AliasArn;
  std::string TargetKeyId;
};

struct ListAliasesRequest {
  std::string KeyId;
  std::string Marker;
  int Limit = 0;
};

struct ListAliasesResult {
  std::vector<AliasListEntry> Aliases;
  std::string NextMarker;
  bool Truncated = false;
};

// False, with `error` set, when the body is not a ListAliases reply.
bool ParseListAliases(const std::string& json, ListAliasesResult* out, std::string* error);

using ListAliasesOutcome = Client::Outcome<ListAliasesResult>;
using ListAliasesResponseReceivedHandler =
    std::function<void(const KMSClient*, const ListAliasesRequest&, const ListAliasesOutcome&)>;

}  // namespace Aws::KMS
