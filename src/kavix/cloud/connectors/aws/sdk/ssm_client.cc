// SSM Run Command of the client layer.

#include <json/json.h>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/query_call.h"

namespace Aws::SSM {
namespace {

using Model::CommandInvocationStatus;

constexpr std::pair<CommandInvocationStatus, const char*> kStatusNames[] = {
    {CommandInvocationStatus::Pending, "Pending"},
    {CommandInvocationStatus::InProgress, "InProgress"},
    {CommandInvocationStatus::Delayed, "Delayed"},
    {CommandInvocationStatus::Success, "Success"},
    {CommandInvocationStatus::Cancelled, "Cancelled"},
    {CommandInvocationStatus::TimedOut, "TimedOut"},
    {CommandInvocationStatus::Failed, "Failed"},
    {CommandInvocationStatus::Cancelling, "Cancelling"},
};

std::string Text(const ::Json::Value& object, const char* name) {
  const ::Json::Value& v = object[name];
  return v.isString() ? v.asString() : "";
}

template <typename Result>
Client::Outcome<Result> JsonCall(const SSMClient& client, const char* action,
                                 const std::string& body,
                                 bool (*parse)(const std::string&, Result*, std::string*)) {
  Http::HttpRequest r;
  r.method = Http::HttpMethod::HTTP_POST;
  r.path = "/";
  r.body = body;
  r.SetHeader("Content-Type", "application/x-amz-json-1.1");
  r.SetHeader("X-Amz-Target", std::string("AmazonSSM.") + action);
  const auto reply = client.MakeRequest(std::move(r));
  if (!reply.IsSuccess()) return reply.GetError();
  Result result;
  std::string why;
  if (!parse(reply.GetResult().body, &result, &why)) return Client::MalformedReply(action, why);
  return result;
}

}  // namespace

namespace Model {

std::string StatusName(CommandInvocationStatus status) {
  for (const auto& [s, name] : kStatusNames) {
    if (s == status) return name;
  }
  return "";
}

CommandInvocationStatus StatusOfName(const std::string& name) {
  for (const auto& [s, n] : kStatusNames) {
    if (name == n) return s;
  }
  return CommandInvocationStatus::NOT_SET;
}

}  // namespace Model

std::string SendCommandBody(const Model::SendCommandRequest& request) {
  ::Json::Value body(::Json::objectValue);
  body["DocumentName"] = request.DocumentName;
  if (!request.Comment.empty()) body["Comment"] = request.Comment;
  if (!request.InstanceIds.empty()) {
    ::Json::Value& ids = body["InstanceIds"] = ::Json::Value(::Json::arrayValue);
    for (const auto& id : request.InstanceIds) ids.append(id);
  }
  if (!request.Parameters.empty()) {
    ::Json::Value& params = body["Parameters"] = ::Json::Value(::Json::objectValue);
    for (const auto& [name, values] : request.Parameters) {
      ::Json::Value& list = params[name] = ::Json::Value(::Json::arrayValue);
      for (const auto& v : values) list.append(v);
    }
  }
  return Utils::Json::WriteCompact(body);
}

std::string GetCommandInvocationBody(const Model::GetCommandInvocationRequest& request) {
  ::Json::Value body(::Json::objectValue);
  body["CommandId"] = request.CommandId;
  body["InstanceId"] = request.InstanceId;
  if (!request.PluginName.empty()) body["PluginName"] = request.PluginName;
  return Utils::Json::WriteCompact(body);
}

std::string ListCommandInvocationsBody(const Model::ListCommandInvocationsRequest& request) {
  ::Json::Value body(::Json::objectValue);
  if (!request.CommandId.empty()) body["CommandId"] = request.CommandId;
  if (!request.InstanceId.empty()) body["InstanceId"] = request.InstanceId;
  if (!request.Filters.empty()) {
    ::Json::Value& filters = body["Filters"] = ::Json::Value(::Json::arrayValue);
    for (const auto& f : request.Filters) {
      ::Json::Value entry(::Json::objectValue);
      entry["key"] = f.Key;
      entry["value"] = f.Value;
      filters.append(entry);
    }
  }
  if (request.MaxResults > 0) body["MaxResults"] = request.MaxResults;
  if (!request.NextToken.empty()) body["NextToken"] = request.NextToken;
  if (request.Details) body["Details"] = true;
  return Utils::Json::WriteCompact(body);
}

bool ParseSendCommand(const std::string& json, Model::SendCommandResult* out, std::string* error) {
  ::Json::Value root;
  if (!Utils::Json::ParseObject(json, &root, error)) return false;
  const ::Json::Value& command = root["Command"];
  if (!command.isObject()) {
    *error = "Command is missing or not an object";
    return false;
  }
  *out = Model::SendCommandResult();
  out->Command.CommandId = Text(command, "CommandId");
  out->Command.DocumentName = Text(command, "DocumentName");
  out->Command.Comment = Text(command, "Comment");
  out->Command.Status = Text(command, "Status");
  if (out->Command.CommandId.empty()) {
    *error = "the command has no CommandId";
    return false;
  }
  return true;
}

bool ParseGetCommandInvocation(const std::string& json, Model::GetCommandInvocationResult* out,
                               std::string* error) {
  ::Json::Value root;
  if (!Utils::Json::ParseObject(json, &root, error)) return false;
  *out = Model::GetCommandInvocationResult();
  out->CommandId = Text(root, "CommandId");
  out->InstanceId = Text(root, "InstanceId");
  out->Comment = Text(root, "Comment");
  out->DocumentName = Text(root, "DocumentName");
  out->Status = Model::StatusOfName(Text(root, "Status"));
  out->StatusDetails = Text(root, "StatusDetails");
  if (root["ResponseCode"].isInt()) out->ResponseCode = root["ResponseCode"].asInt();
  out->StandardOutputContent = Text(root, "StandardOutputContent");
  out->StandardErrorContent = Text(root, "StandardErrorContent");
  return true;
}

bool ParseListCommandInvocations(const std::string& json,
                                 Model::ListCommandInvocationsResult* out, std::string* error) {
  ::Json::Value root;
  if (!Utils::Json::ParseObject(json, &root, error)) return false;
  const ::Json::Value& list = root["CommandInvocations"];
  if (!list.isNull() && !list.isArray()) {
    *error = "CommandInvocations is not a list";
    return false;
  }
  *out = Model::ListCommandInvocationsResult();
  for (const auto& entry : list) {
    if (!entry.isObject()) {
      *error = "a command invocation is not an object";
      return false;
    }
    Model::CommandInvocation inv;
    inv.CommandId = Text(entry, "CommandId");
    inv.InstanceId = Text(entry, "InstanceId");
    inv.DocumentName = Text(entry, "DocumentName");
    inv.Comment = Text(entry, "Comment");
    inv.Status = Model::StatusOfName(Text(entry, "Status"));
    inv.StatusDetails = Text(entry, "StatusDetails");
    out->CommandInvocations.push_back(std::move(inv));
  }
  out->NextToken = Text(root, "NextToken");
  return true;
}

std::string PutParameterBody(const Model::PutParameterRequest& request) {
  ::Json::Value body(::Json::objectValue);
  body["Name"] = request.Name;
  body["Value"] = request.Value;
  body["Type"] = request.Type;
  if (!request.KeyId.empty()) body["KeyId"] = request.KeyId;
  body["Overwrite"] = request.Overwrite;
  if (!request.Description.empty()) body["Description"] = request.Description;
  return Utils::Json::WriteCompact(body);
}

std::string DeleteParameterBody(const Model::DeleteParameterRequest& request) {
  ::Json::Value body(::Json::objectValue);
  body["Name"] = request.Name;
  return Utils::Json::WriteCompact(body);
}

bool ParsePutParameter(const std::string& json, Model::PutParameterResult* out,
                       std::string* error) {
  ::Json::Value root;
  if (!Utils::Json::ParseObject(json, &root, error)) return false;
  *out = Model::PutParameterResult();
  if (!root["Version"].isIntegral()) {
    *error = "Version is missing or not a number";
    return false;
  }
  out->Version = root["Version"].asInt64();
  out->Tier = Text(root, "Tier");
  return true;
}

bool ParseDeleteParameter(const std::string& json, Model::DeleteParameterResult* out,
                          std::string* error) {
  ::Json::Value root;
  *out = Model::DeleteParameterResult();
  return Utils::Json::ParseObject(json.empty() ? "{}" : json, &root, error);
}

PutParameterOutcome SSMClient::PutParameter(const Model::PutParameterRequest& request) const {
  return JsonCall(*this, "PutParameter", PutParameterBody(request), &ParsePutParameter);
}

DeleteParameterOutcome SSMClient::DeleteParameter(
    const Model::DeleteParameterRequest& request) const {
  return JsonCall(*this, "DeleteParameter", DeleteParameterBody(request), &ParseDeleteParameter);
}

void SSMClient::PutParameterAsync(const Model::PutParameterRequest& request,
                                  const PutParameterResponseReceivedHandler& handler) const {
  Client::SubmitCall(this, "PutParameter", request, handler,
                     [this](const Model::PutParameterRequest& r) { return PutParameter(r); });
}

void SSMClient::DeleteParameterAsync(const Model::DeleteParameterRequest& request,
                                     const DeleteParameterResponseReceivedHandler& handler) const {
  Client::SubmitCall(
      this, "DeleteParameter", request, handler,
      [this](const Model::DeleteParameterRequest& r) { return DeleteParameter(r); });
}

SendCommandOutcome SSMClient::SendCommand(const Model::SendCommandRequest& request) const {
  return JsonCall(*this, "SendCommand", SendCommandBody(request), &ParseSendCommand);
}

GetCommandInvocationOutcome SSMClient::GetCommandInvocation(
    const Model::GetCommandInvocationRequest& request) const {
  return JsonCall(*this, "GetCommandInvocation", GetCommandInvocationBody(request),
                  &ParseGetCommandInvocation);
}

ListCommandInvocationsOutcome SSMClient::ListCommandInvocations(
    const Model::ListCommandInvocationsRequest& request) const {
  return JsonCall(*this, "ListCommandInvocations", ListCommandInvocationsBody(request),
                  &ParseListCommandInvocations);
}

void SSMClient::SendCommandAsync(const Model::SendCommandRequest& request,
                                 const SendCommandResponseReceivedHandler& handler) const {
  Client::SubmitCall(this, "SendCommand", request, handler,
                     [this](const Model::SendCommandRequest& r) { return SendCommand(r); });
}

void SSMClient::GetCommandInvocationAsync(
    const Model::GetCommandInvocationRequest& request,
    const GetCommandInvocationResponseReceivedHandler& handler) const {
  Client::SubmitCall(
      this, "GetCommandInvocation", request, handler,
      [this](const Model::GetCommandInvocationRequest& r) { return GetCommandInvocation(r); });
}

void SSMClient::ListCommandInvocationsAsync(
    const Model::ListCommandInvocationsRequest& request,
    const ListCommandInvocationsResponseReceivedHandler& handler) const {
  Client::SubmitCall(
      this, "ListCommandInvocations", request, handler,
      [this](const Model::ListCommandInvocationsRequest& r) { return ListCommandInvocations(r); });
}

}  // namespace Aws::SSM
