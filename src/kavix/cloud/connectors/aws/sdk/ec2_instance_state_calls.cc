/*
 * Starts and stops EC2 instances and reads back the state changes. Both calls go through
 * ChangeState, which builds the query and passes QueryCall a lambda that parses the reply with
 * ParseInstanceStateChange. The action name travels the whole way, since it names the request and
 * also decides which root element the reply must have. The asynchronous forms hand AsyncCall a
 * lambda around the blocking call, so they share that path.
 */
#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/client_calls.h"
#include "kavix/cloud/connectors/aws/sdk/ec2_instance_state_model.h"
#include "kavix/cloud/connectors/aws/sdk/xml_reader.h"

namespace Aws::EC2 {

namespace Model {

// The two replies differ in the name of the root element alone, so one reader serves both. When an
// item fails partway, out keeps the items read before it; callers should use it only after a true
// return.
bool ParseInstanceStateChange(const std::string& action, const std::string& xml,
                              InstanceStateChangeResult* out, std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  if (!doc.WasParseSuccessful()) {
    *error = doc.GetErrorMessage();
    return false;
  }
  const auto root = doc.GetRootElement();
  // A well-formed document of another kind, such as a StopInstances reply to a StartInstances
  // call, is turned down here, before out is touched.
  if (root.GetName() != action + "Response") {
    *error = "not a " + action + "Response";
    return false;
  }
  out->Instances.clear();
  for (const auto& item : root.FirstChild("instancesSet").Children("item")) {
    InstanceStateChange c;
    c.InstanceId = item.ChildText("instanceId");
    // An entry without an id cannot be matched to an instance, so it fails the whole reply. Empty
    // state names are let through.
    if (c.InstanceId.empty()) {
      *error = "a state change without an instanceId";
      return false;
    }
    c.CurrentState = item.FirstChild("currentState").ChildText("name");
    c.PreviousState = item.FirstChild("previousState").ChildText("name");
    out->Instances.push_back(std::move(c));
  }
  return true;
}

}  // namespace Model

namespace {

constexpr char kVersion[] = "2016-11-15";

// The lambda keeps the bare action pointer, which is fine for the string literals passed below;
// any other text would have to outlive the lambda.
EC2Client::StateChangeOutcome ChangeState(const EC2Client& client, const char* action,
                                          const Model::InstanceStateChangeRequest& request) {
  Query::QueryParams p(action, kVersion);
  // EC2 numbers list entries as InstanceId.1, InstanceId.2, without the .member. part that other
  // Query services such as IAM use, hence the flag.
  p.AddList("InstanceId", request.InstanceIds, /*ec2=*/true);
  return Client::QueryCall<Model::InstanceStateChangeResult>(
      client, p, [action](const std::string& xml, Model::InstanceStateChangeResult* out,
                          std::string* error) {
        return Model::ParseInstanceStateChange(action, xml, out, error);
      });
}

}  // namespace

EC2Client::StateChangeOutcome EC2Client::StartInstances(
    const Model::StartInstancesRequest& request) const {
  return ChangeState(*this, "StartInstances", request);
}

EC2Client::StateChangeOutcome EC2Client::StopInstances(
    const Model::StopInstancesRequest& request) const {
  return ChangeState(*this, "StopInstances", request);
}

// The lambda holds this as a plain pointer, so the client has to stay alive until the call has
// run. The same goes for StopInstancesAsync.
void EC2Client::StartInstancesAsync(const Model::StartInstancesRequest& request,
                                    const StateChangeHandler& handler) const {
  Client::AsyncCall(this, request, handler, "StartInstances",
                    [this](const auto& r) { return StartInstances(r); });
}

void EC2Client::StopInstancesAsync(const Model::StopInstancesRequest& request,
                                   const StateChangeHandler& handler) const {
  Client::AsyncCall(this, request, handler, "StopInstances",
                    [this](const auto& r) { return StopInstances(r); });
}

}  // namespace Aws::EC2
