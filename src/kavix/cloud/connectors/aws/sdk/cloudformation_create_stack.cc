// CloudFormation CreateStack of the client layer.

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/cloudformation_create_model.h"
#include "kavix/cloud/connectors/aws/sdk/query_call.h"
#include "kavix/cloud/connectors/aws/sdk/xml_reader.h"

namespace Aws::CloudFormation {

namespace Model {

// Succeeds only with a non-empty StackId, so a caller that gets a result can rely on having the
// new stack's id.
bool ParseCreateStack(const std::string& xml, CreateStackResult* out, std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  const auto root = Client::ReplyRoot(doc, "CreateStackResponse", error);
  if (root.IsNull()) return false;
  const auto result = root.FirstChild("CreateStackResult");
  // A missing result element is treated like an empty id, and both end in the same "no StackId"
  // error.
  out->StackId = result.IsNull() ? "" : result.ChildText("StackId");
  if (out->StackId.empty()) {
    *error = "no StackId";
    return false;
  }
  return true;
}

}  // namespace Model

// Success means that the service accepted the request; the stack is still being built and its
// status has to be polled.
CloudFormationClient::Outcome<Model::CreateStackResult> CloudFormationClient::CreateStack(
    const Model::CreateStackRequest& request) const {
  Query::QueryParams p("CreateStack", "2010-05-15");
  p.Add("StackName", request.StackName);
  if (!request.TemplateBody.empty()) p.Add("TemplateBody", request.TemplateBody);
  if (!request.TemplateURL.empty()) p.Add("TemplateURL", request.TemplateURL);
  if (!request.Capabilities.empty()) p.AddList("Capabilities", request.Capabilities, false);
  if (request.Tags) {
    // An empty but set list sends one blank Tags parameter, whereas an unset one sends nothing.
    if (request.Tags->empty()) p.Add("Tags", "");
    for (size_t i = 0; i < request.Tags->size(); ++i) {
      // Member numbers start at 1: two tags give Tags.member.1.Key, Tags.member.1.Value, then the
      // same pair under Tags.member.2.
      const std::string prefix = "Tags.member." + std::to_string(i + 1) + ".";
      p.Add(prefix + "Key", (*request.Tags)[i].Key);
      p.Add(prefix + "Value", (*request.Tags)[i].Value);
    }
  }
  return Client::QueryCall(*this, p, "CreateStack", &Model::ParseCreateStack);
}

void CloudFormationClient::CreateStackAsync(
    const Model::CreateStackRequest& request,
    const Handler<Model::CreateStackRequest, Model::CreateStackResult>& handler) const {
  // The lambda holds a bare `this`, so the client must still exist when the call runs.
  Client::SubmitCall(this, "CreateStack", request, handler,
                     [this](const Model::CreateStackRequest& r) { return CreateStack(r); });
}

}  // namespace Aws::CloudFormation
