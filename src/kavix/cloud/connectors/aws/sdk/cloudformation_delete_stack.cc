// CloudFormation DeleteStack of the client layer.

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/cloudformation_delete_model.h"
#include "kavix/cloud/connectors/aws/sdk/query_call.h"
#include "kavix/cloud/connectors/aws/sdk/xml_reader.h"

namespace Aws::CloudFormation {

namespace Model {

// There is no result element to look for, so the root name alone decides whether this is a
// DeleteStack reply.
bool ParseDeleteStack(const std::string& xml, DeleteStackResult* out, std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  const auto root = Client::ReplyRoot(doc, "DeleteStackResponse", error);
  if (root.IsNull()) return false;
  // Not checked: an empty request id still counts as success, since it serves only to trace the
  // call.
  out->RequestId = root.FirstChild("ResponseMetadata").ChildText("RequestId");
  return true;
}

}  // namespace Model

// A success says that deletion was accepted, not that the stack is gone; that has to be polled
// for.
CloudFormationClient::Outcome<Model::DeleteStackResult> CloudFormationClient::DeleteStack(
    const Model::DeleteStackRequest& request) const {
  Query::QueryParams p("DeleteStack", "2010-05-15");
  p.Add("StackName", request.StackName);
  return Client::QueryCall(*this, p, "DeleteStack", &Model::ParseDeleteStack);
}

void CloudFormationClient::DeleteStackAsync(
    const Model::DeleteStackRequest& request,
    const Handler<Model::DeleteStackRequest, Model::DeleteStackResult>& handler) const {
  // Captures the client by pointer, so it must outlive the pending call.
  Client::SubmitCall(this, "DeleteStack", request, handler,
                     [this](const Model::DeleteStackRequest& r) { return DeleteStack(r); });
}

}  // namespace Aws::CloudFormation
