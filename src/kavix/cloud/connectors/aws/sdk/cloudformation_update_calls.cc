// CloudFormation ValidateTemplate and UpdateStack of the client layer.

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/cloudformation_update_model.h"
#include "kavix/cloud/connectors/aws/sdk/query_call.h"

namespace Aws::CloudFormation {

namespace Model {
namespace {

constexpr char kVersion[] = "2010-05-15";

// Goes from the response root to the action's result element: "UpdateStack" needs an
// UpdateStackResponse holding an UpdateStackResult. A null return means that the read failed.
Utils::Xml::XmlNode Result(const Utils::Xml::XmlDocument& doc, const std::string& action,
                           std::string* error) {
  const auto root = Client::ReplyRoot(doc, action + "Response", error);
  // Passes the null root on, so that the reason ReplyRoot was given `error` for is not overwritten
  // by the message below.
  if (root.IsNull()) return root;
  const auto result = root.FirstChild(action + "Result");
  if (result.IsNull()) *error = "no " + action + "Result";
  return result;
}

}  // namespace

bool ParseValidateTemplate(const std::string& xml, ValidateTemplateResult* out,
                           std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  const auto result = Result(doc, "ValidateTemplate", error);
  // Returns before `out` is reset, so a rejected reply leaves the caller's value as it was. After
  // this point old capabilities are cleared and cannot mix with new ones.
  if (result.IsNull()) return false;
  *out = ValidateTemplateResult();
  out->Description = result.ChildText("Description");
  // Each member holds the capability name as its own text, not in a child element. A template that
  // needs none gives an empty list and still succeeds.
  for (const auto& m : result.FirstChild("Capabilities").Children("member")) {
    out->Capabilities.push_back(m.GetText());
  }
  return true;
}

bool ParseUpdateStack(const std::string& xml, UpdateStackResult* out, std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  const auto result = Result(doc, "UpdateStack", error);
  if (result.IsNull()) return false;
  out->StackId = result.ChildText("StackId");
  // The id is required; an update reply without one is reported as unreadable even though its
  // result element was found.
  if (out->StackId.empty()) {
    *error = "no StackId";
    return false;
  }
  return true;
}

}  // namespace Model

namespace {

// Shared by both actions so that they treat the template alike: a field left empty is not sent at
// all, and choosing between body and URL is up to the caller.
void AddTemplate(Query::QueryParams* p, const std::string& body, const std::string& url) {
  if (!body.empty()) p->Add("TemplateBody", body);
  if (!url.empty()) p->Add("TemplateURL", url);
}

}  // namespace

CloudFormationClient::Outcome<Model::ValidateTemplateResult> CloudFormationClient::ValidateTemplate(
    const Model::ValidateTemplateRequest& request) const {
  Query::QueryParams p("ValidateTemplate", Model::kVersion);
  AddTemplate(&p, request.TemplateBody, request.TemplateURL);
  return Client::QueryCall<Model::ValidateTemplateResult>(*this, p, "ValidateTemplate",
                                                          &Model::ParseValidateTemplate);
}

// Returns once the service has accepted the update. The id is that of the existing stack, whose
// status must be polled to learn how the update ended.
CloudFormationClient::Outcome<Model::UpdateStackResult> CloudFormationClient::UpdateStack(
    const Model::UpdateStackRequest& request) const {
  Query::QueryParams p("UpdateStack", Model::kVersion);
  p.Add("StackName", request.StackName);
  AddTemplate(&p, request.TemplateBody, request.TemplateURL);
  // An empty list is left out entirely, so the request then acknowledges no capabilities.
  if (!request.Capabilities.empty()) p.AddList("Capabilities", request.Capabilities, false);
  return Client::QueryCall<Model::UpdateStackResult>(*this, p, "UpdateStack",
                                                     &Model::ParseUpdateStack);
}

// Hands the blocking method to SubmitCall. The lambda keeps only a pointer to the client, which
// therefore has to live until the call has run.
void CloudFormationClient::ValidateTemplateAsync(
    const Model::ValidateTemplateRequest& request,
    const Handler<Model::ValidateTemplateRequest, Model::ValidateTemplateResult>& handler) const {
  Client::SubmitCall(this, "ValidateTemplate", request, handler,
                     [this](const Model::ValidateTemplateRequest& r) { return ValidateTemplate(r); });
}

// The same lifetime rule applies as for ValidateTemplateAsync.
void CloudFormationClient::UpdateStackAsync(
    const Model::UpdateStackRequest& request,
    const Handler<Model::UpdateStackRequest, Model::UpdateStackResult>& handler) const {
  Client::SubmitCall(this, "UpdateStack", request, handler,
                     [this](const Model::UpdateStackRequest& r) { return UpdateStack(r); });
}

}  // namespace Aws::CloudFormation
