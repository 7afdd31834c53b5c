/*
 * Sends the read-only stack actions as query-protocol requests and turns their XML replies into
 * plain structs. A call builds its parameters with StackQuery; QueryCall sends them and gives the
 * body to the action's parser, which finds its data through ResultOf. When a parser returns false,
 * its reason becomes a MalformedReply error and the half-read result is dropped. The Async forms
 * pass the same blocking methods to AsyncCall. Nothing here loops over pages: NextToken goes out
 * to the caller and comes back in the next request.
 */
#include <array>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/client_calls.h"
#include "kavix/cloud/connectors/aws/sdk/cloudformation_model.h"
#include "kavix/cloud/connectors/aws/sdk/xml_reader.h"

namespace Aws::CloudFormation {

namespace Model {
namespace {

constexpr char kVersion[] = "2010-05-15";

// The wire names, by enumeration value.
constexpr std::array<const char*, 24> kStatusNames = {
    "",
    "CREATE_IN_PROGRESS",
    "CREATE_FAILED",
    "CREATE_COMPLETE",
    "ROLLBACK_IN_PROGRESS",
    "ROLLBACK_FAILED",
    "ROLLBACK_COMPLETE",
    "DELETE_IN_PROGRESS",
    "DELETE_FAILED",
    "DELETE_COMPLETE",
    "UPDATE_IN_PROGRESS",
    "UPDATE_COMPLETE_CLEANUP_IN_PROGRESS",
    "UPDATE_COMPLETE",
    "UPDATE_ROLLBACK_IN_PROGRESS",
    "UPDATE_ROLLBACK_FAILED",
    "UPDATE_ROLLBACK_COMPLETE_CLEANUP_IN_PROGRESS",
    "UPDATE_ROLLBACK_COMPLETE",
    "REVIEW_IN_PROGRESS",
    "IMPORT_IN_PROGRESS",
    "IMPORT_COMPLETE",
    "IMPORT_ROLLBACK_IN_PROGRESS",
    "IMPORT_ROLLBACK_FAILED",
    "IMPORT_ROLLBACK_COMPLETE",
    "UPDATE_FAILED",
};

// The result element of `action`'s reply, or null with `error` set.
Utils::Xml::XmlNode ResultOf(const Utils::Xml::XmlDocument& doc, const std::string& action,
                             std::string* error) {
  // Checked first, so that broken XML is reported with the parser's own message and not as a wrong
  // root name.
  if (!doc.WasParseSuccessful()) {
    *error = doc.GetErrorMessage();
    return {};
  }
  const auto root = doc.GetRootElement();
  // For "DescribeStacks" the root must be DescribeStacksResponse; any other well-formed document,
  // such as another action's reply, is turned away here.
  if (root.GetName() != action + "Response") {
    *error = "not a " + action + "Response";
    return {};
  }
  const auto result = root.FirstChild(action + "Result");
  // The null node is still returned, and callers take IsNull as the sign that `error` has been
  // set.
  if (result.IsNull()) *error = "no " + action + "Result";
  return result;
}

// The query protocol wraps each list entry in a "member" element below the element that names the
// list.
std::vector<Utils::Xml::XmlNode> Members(const Utils::Xml::XmlNode& node, const char* list) {
  return node.FirstChild(list).Children("member");
}

}  // namespace

namespace StackStatusMapper {

// Uses the enumeration value as an index, so a new status needs the same position in the enum and
// in kStatusNames.
std::string GetNameForStackStatus(StackStatus status) {
  // The cast turns a negative value into a huge one, so the single bound check covers both ends: 3
  // gives CREATE_COMPLETE, while 24 or -1 gives an empty name.
  const size_t i = static_cast<size_t>(status);
  return i < kStatusNames.size() ? kStatusNames[i] : "";
}

StackStatus GetStackStatusForName(const std::string& name) {
  // Starts at 1 because slot 0 is the nameless NOT_SET. Empty and unknown names both reach the
  // final return.
  for (size_t i = 1; i < kStatusNames.size(); ++i) {
    if (name == kStatusNames[i]) return static_cast<StackStatus>(i);
  }
  return StackStatus::NOT_SET;
}

}  // namespace StackStatusMapper

// On false, `out` may already hold the stacks read before the bad one, so callers must not use it
// then.
bool ParseDescribeStacks(const std::string& xml, DescribeStacksResult* out, std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  const auto result = ResultOf(doc, "DescribeStacks", error);
  if (result.IsNull()) return false;
  // Lets a caller reuse `out` without stacks piling up; a reply rejected earlier leaves it
  // untouched.
  out->Stacks.clear();
  for (const auto& m : Members(result, "Stacks")) {
    Stack s;
    s.StackId = m.ChildText("StackId");
    s.StackName = m.ChildText("StackName");
    // The name is the one field a stack must have, and a single nameless entry rejects the whole
    // reply.
    if (s.StackName.empty()) {
      *error = "a stack without a StackName";
      return false;
    }
    s.Description = m.ChildText("Description");
    // A status this table does not know becomes NOT_SET and does not fail the read, so a newly
    // introduced one cannot break DescribeStacks.
    s.StackStatus = StackStatusMapper::GetStackStatusForName(m.ChildText("StackStatus"));
    s.StackStatusReason = m.ChildText("StackStatusReason");
    s.CreationTime = m.ChildText("CreationTime");
    s.LastUpdatedTime = m.ChildText("LastUpdatedTime");
    for (const auto& p : Members(m, "Parameters")) {
      // Filled by position, as are the outputs and tags below; the order must follow the struct's
      // fields, which are all strings, so a swap would still compile.
      s.Parameters.push_back({p.ChildText("ParameterKey"), p.ChildText("ParameterValue")});
    }
    for (const auto& o : Members(m, "Outputs")) {
      s.Outputs.push_back({o.ChildText("OutputKey"), o.ChildText("OutputValue"),
                           o.ChildText("Description"), o.ChildText("ExportName")});
    }
    for (const auto& t : Members(m, "Tags")) s.Tags.push_back({t.ChildText("Key"), t.ChildText("Value")});
    out->Stacks.push_back(std::move(s));
  }
  out->NextToken = result.ChildText("NextToken");
  return true;
}

// Only a missing result element is a failure; an empty TemplateBody still counts as success, and
// the caller has to check for it.
bool ParseGetTemplate(const std::string& xml, GetTemplateResult* out, std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  const auto result = ResultOf(doc, "GetTemplate", error);
  if (result.IsNull()) return false;
  out->TemplateBody = result.ChildText("TemplateBody");
  return true;
}

// Has no required field, unlike ParseDescribeStacks, so each member yields an entry.
bool ParseListStackResources(const std::string& xml, ListStackResourcesResult* out,
                             std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  const auto result = ResultOf(doc, "ListStackResources", error);
  if (result.IsNull()) return false;
  out->StackResourceSummaries.clear();
  for (const auto& m : Members(result, "StackResourceSummaries")) {
    StackResourceSummary r;
    r.LogicalResourceId = m.ChildText("LogicalResourceId");
    r.PhysicalResourceId = m.ChildText("PhysicalResourceId");
    r.ResourceType = m.ChildText("ResourceType");
    // Kept as text: resource states are not mapped to StackStatus.
    r.ResourceStatus = m.ChildText("ResourceStatus");
    r.ResourceStatusReason = m.ChildText("ResourceStatusReason");
    r.LastUpdatedTimestamp = m.ChildText("LastUpdatedTimestamp");
    out->StackResourceSummaries.push_back(std::move(r));
  }
  out->NextToken = result.ChildText("NextToken");
  return true;
}

}  // namespace Model

using Client::AsyncCall;
using Client::QueryCall;

namespace {

// Leaves out empty values, so that no blank StackName or NextToken is sent. Without a StackName,
// DescribeStacks covers the account's stacks in the region.
Query::QueryParams StackQuery(const char* action, const std::string& stack_name,
                              const std::string& next_token) {
  Query::QueryParams p(action, Model::kVersion);
  if (!stack_name.empty()) p.Add("StackName", stack_name);
  if (!next_token.empty()) p.Add("NextToken", next_token);
  return p;
}

}  // namespace

// Returns one page. To read on, repeat the call with the result's NextToken in the request.
CloudFormationClient::Outcome<Model::DescribeStacksResult> CloudFormationClient::DescribeStacks(
    const Model::DescribeStacksRequest& request) const {
  return QueryCall<Model::DescribeStacksResult>(
      *this, StackQuery("DescribeStacks", request.StackName, request.NextToken),
      Model::ParseDescribeStacks);
}

CloudFormationClient::Outcome<Model::GetTemplateResult> CloudFormationClient::GetTemplate(
    const Model::GetTemplateRequest& request) const {
  // The request has no token field, and the empty string makes StackQuery omit it.
  return QueryCall<Model::GetTemplateResult>(*this, StackQuery("GetTemplate", request.StackName, ""),
                                             Model::ParseGetTemplate);
}

// Paged in the same way as DescribeStacks.
CloudFormationClient::Outcome<Model::ListStackResourcesResult>
CloudFormationClient::ListStackResources(const Model::ListStackResourcesRequest& request) const {
  return QueryCall<Model::ListStackResourcesResult>(
      *this, StackQuery("ListStackResources", request.StackName, request.NextToken),
      Model::ParseListStackResources);
}

// AsyncCall copies the request and handler into the queued task, but the client is held as a bare
// pointer and must outlive it. The handler normally runs on the executor; if queueing is refused,
// it runs on the calling thread before this method returns.
void CloudFormationClient::DescribeStacksAsync(
    const Model::DescribeStacksRequest& request,
    const Handler<Model::DescribeStacksRequest, Model::DescribeStacksResult>& handler) const {
  AsyncCall(this, request, handler, "DescribeStacks",
            [this](const auto& r) { return DescribeStacks(r); });
}

void CloudFormationClient::GetTemplateAsync(
    const Model::GetTemplateRequest& request,
    const Handler<Model::GetTemplateRequest, Model::GetTemplateResult>& handler) const {
  AsyncCall(this, request, handler, "GetTemplate", [this](const auto& r) { return GetTemplate(r); });
}

// The handler receives a single page and has to issue the next request itself.
void CloudFormationClient::ListStackResourcesAsync(
    const Model::ListStackResourcesRequest& request,
    const Handler<Model::ListStackResourcesRequest, Model::ListStackResourcesResult>& handler)
    const {
  AsyncCall(this, request, handler, "ListStackResources",
            [this](const auto& r) { return ListStackResources(r); });
}

}  // namespace Aws::CloudFormation
