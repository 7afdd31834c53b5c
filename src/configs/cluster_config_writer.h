#pragma once

// Reading and writing the stored cluster configuration record.
//
// Required fields sit all through the record, so one incomplete element
// would make a reader that parses initialised drop the whole configuration.
// Readers therefore parse partially and ask `MissingRequiredFields` what is
// incomplete; writers go through `CheckForWrite`, which refuses a record
// that is incomplete or that still carries a secret in plain form.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

#include "configs/cluster_config.pb.h"
#include "configs/rule_result.h"

namespace velantra::configs {

// Paths of the unset required fields, e.g. "vault_vec[0].type"; empty when
// the message is initialised.
std::vector<std::string> MissingRequiredFields(const google::protobuf::Message& message);

// Parses the wire form without requiring initialisation. Errors only for
// malformed input; `missing` (if given) receives MissingRequiredFields.
RuleResult<void> ParseForRead(std::string_view wire, ClusterConfigProto* config,
                              std::vector<std::string>* missing = nullptr);

// Paths of plain secrets that have an encrypted twin in their message
// (`x` beside `encrypted_x`, `deprecated_x` beside `encrypted_x`): a stored
// record carries only the encrypted form.
std::vector<std::string> PlainSecretsWithEncryptedTwin(const google::protobuf::Message& message);

// The record may be stored: every required field is set and no plain
// secret of PlainSecretsWithEncryptedTwin is set. The error names the
// paths, never the values.
RuleResult<void> CheckForWrite(const ClusterConfigProto& config);

// CheckForWrite, then the wire form.
RuleResult<std::string> SerializeForWrite(const ClusterConfigProto& config);

// Sets the cloud of `credentials` and drops the sub-messages of the other
// clouds, so that a change of cloud leaves no credentials of the old one.
void SetCloudCredentialsType(ClusterConfigProto::CloudCredentials::Type type,
                             ClusterConfigProto::CloudCredentials* credentials);

// Merges `from` into `to` (the generated merge keeps every sub-message);
// when `from` names another cloud, the other clouds' sub-messages go.
void MergeCloudCredentials(const ClusterConfigProto::CloudCredentials& from,
                           ClusterConfigProto::CloudCredentials* to);

// The schema declares defaults for these two, identical on every cluster:
// only a value that was set, and differs from that default, counts as a
// credential.
std::optional<std::string> UlvaneAuthKey(const ClusterConfigProto& config);
std::optional<std::string> McmClientId(const ClusterConfigProto& config);

}  // namespace velantra::configs
