#pragma once

// SSM of the client layer (JSON 1.1, AmazonSSM.<Op>): Run Command's
// SendCommand, GetCommandInvocation and ListCommandInvocations, and the
// parameter store's PutParameter and DeleteParameter.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/sdk/aws_error.h"

namespace Aws::SSM {

class SSMClient;

namespace Model {

enum class CommandInvocationStatus {
  NOT_SET,
  Pending,
  InProgress,
  Delayed,
  Success,
  Cancelled,
  TimedOut,
  Failed,
  Cancelling,
};
// The service's word, and back (an unknown word: NOT_SET).
std::string StatusName(CommandInvocationStatus status);
CommandInvocationStatus StatusOfName(const std::string& name);

struct SendCommandRequest {
  std::string DocumentName;
  std::string Comment;  // empty: not sent
  std::vector<std::string> InstanceIds;
  std::map<std::string, std::vector<std::string>> Parameters;
};

struct Command {
  std::string CommandId;
  std::string DocumentName;
  std::string Comment;
  std::string Status;
};

struct SendCommandResult {
  Model::Command Command;
};

struct GetCommandInvocationRequest {
  std::string CommandId;
  std::string InstanceId;
  std::string PluginName;  // empty: not sent
};

struct GetCommandInvocationResult {
  std::string CommandId;
  std::string InstanceId;
  std::string Comment;
  std::string DocumentName;
  CommandInvocationStatus Status = CommandInvocationStatus::NOT_SET;
  std::string StatusDetails;
  int ResponseCode = -1;
  std::string StandardOutputContent;
  std::string StandardErrorContent;
};

struct CommandFilter {
  std::string Key;  // "DocumentName", "Status", ...
  std::string Value;
};

struct ListCommandInvocationsRequest {
  std::string CommandId;
  std::string InstanceId;
  std::vector<CommandFilter> Filters;
  int MaxResults = 0;  // 0: not sent
  std::string NextToken;
  bool Details = false;
};

struct CommandInvocation {
  std::string CommandId;
  std::string InstanceId;
  std::string DocumentName;
  std::string Comment;
  CommandInvocationStatus Status = CommandInvocationStatus::NOT_SET;
  std::string StatusDetails;
};

struct ListCommandInvocationsResult {
  std::vector<CommandInvocation> CommandInvocations;
  std::string NextToken;
};

struct PutParameterRequest {
  std::string Name;
  std::string Value;
  std::string Type = "SecureString";  // String, StringList or SecureString
  std::string KeyId;                  // empty: the account's default key
  bool Overwrite = false;
  std::string Description;  // empty: not sent
};

struct PutParameterResult {
  int64_t Version = 0;
  std::string Tier;
};

struct DeleteParameterRequest {
  std::string Name;
};

struct DeleteParameterResult {};

}  // namespace Model

// Body writers and readers; a reader answers false, with `error` set, when
// the body is not that action's reply.
std::string SendCommandBody(const Model::SendCommandRequest& request);
std::string GetCommandInvocationBody(const Model::GetCommandInvocationRequest& request);
std::string ListCommandInvocationsBody(const Model::ListCommandInvocationsRequest& request);
std::string PutParameterBody(const Model::PutParameterRequest& request);
std::string DeleteParameterBody(const Model::DeleteParameterRequest& request);
bool ParsePutParameter(const std::string& json, Model::PutParameterResult* out, std::string* error);
bool ParseDeleteParameter(const std::string& json, Model::DeleteParameterResult* out,
                          std::string* error);
bool ParseSendCommand(const std::string& json, Model::SendCommandResult* out, std::string* error);
bool ParseGetCommandInvocation(const std::string& json, Model::GetCommandInvocationResult* out,
                               std::string* error);
bool ParseListCommandInvocations(const std::string& json,
                                 Model::ListCommandInvocationsResult* out, std::string* error);

using SendCommandOutcome = Client::Outcome<Model::SendCommandResult>;
using GetCommandInvocationOutcome = Client::Outcome<Model::GetCommandInvocationResult>;
using ListCommandInvocationsOutcome = Client::Outcome<Model::ListCommandInvocationsResult>;
using PutParameterOutcome = Client::Outcome<Model::PutParameterResult>;
using DeleteParameterOutcome = Client::Outcome<Model::DeleteParameterResult>;
using PutParameterResponseReceivedHandler = std::function<void(
    const SSMClient*, const Model::PutParameterRequest&, const PutParameterOutcome&)>;
using DeleteParameterResponseReceivedHandler = std::function<void(
    const SSMClient*, const Model::DeleteParameterRequest&, const DeleteParameterOutcome&)>;
using SendCommandResponseReceivedHandler = std::function<void(
    const SSMClient*, const Model::SendCommandRequest&, const SendCommandOutcome&)>;
using GetCommandInvocationResponseReceivedHandler =
    std::function<void(const SSMClient*, const Model::GetCommandInvocationRequest&,
                       const GetCommandInvocationOutcome&)>;
using ListCommandInvocationsResponseReceivedHandler =
    std::function<void(const SSMClient*, const Model::ListCommandInvocationsRequest&,
                       const ListCommandInvocationsOutcome&)>;

}  // namespace Aws::SSM
