#pragma once

// The service clients of the connector. This layer sends EC2
// DescribeInstanceStatus, StartInstances and StopInstances, the
// CloudFormation stack reads and STS AssumeRole; the other clients carry the
// transport, endpoint and credentials their actions will use.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/sdk/aws_client.h"
#include "kavix/cloud/connectors/aws/sdk/aws_credentials_chain.h"
#include "kavix/cloud/connectors/aws/sdk/cloudformation_create_model.h"
#include "kavix/cloud/connectors/aws/sdk/cloudformation_delete_model.h"
#include "kavix/cloud/connectors/aws/sdk/cloudformation_model.h"
#include "kavix/cloud/connectors/aws/sdk/cloudformation_update_model.h"
#include "kavix/cloud/connectors/aws/sdk/ec2_instance_state_model.h"
#include "kavix/cloud/connectors/aws/sdk/ec2_instances_model.h"
#include "kavix/cloud/connectors/aws/sdk/ec2_query_model.h"
#include "kavix/cloud/connectors/aws/sdk/iam_model.h"
#include "kavix/cloud/connectors/aws/sdk/kms_model.h"
#include "kavix/cloud/connectors/aws/sdk/s3_object_model.h"
#include "kavix/cloud/connectors/aws/sdk/ssm_model.h"

namespace Aws {

// Constructors of every client: fixed credentials, a provider, or the
// default chain.
#define AWS_SERVICE_CLIENT_CONSTRUCTORS(Name)                                   \
  Name(const Auth::AWSCredentials& credentials,                                 \
       const Client::ClientConfiguration& config);                              \
  Name(std::shared_ptr<Auth::AWSCredentialsProvider> provider,                  \
       const Client::ClientConfiguration& config);                              \
  explicit Name(const Client::ClientConfiguration& config = Client::ClientConfiguration());

namespace STS {

struct AssumeRoleRequest {
  std::string RoleArn;
  std::string RoleSessionName;
  std::string ExternalId;
  int DurationSeconds = 0;  // 0: the service's default
};

struct AssumeRoleResult {
  Auth::AWSCredentials Credentials;
  std::string AssumedRoleArn;
  std::string AssumedRoleId;
};

// Reads an AssumeRole reply body; false, with `error` set, when it lacks
// the credentials or their expiry.
bool ParseAssumeRoleResult(const std::string& xml, AssumeRoleResult* out, std::string* error);

class STSClient : public Client::AWSClient {
 public:
  AWS_SERVICE_CLIENT_CONSTRUCTORS(STSClient)
  Client::Outcome<AssumeRoleResult> AssumeRole(const AssumeRoleRequest& request) const;
};

}  // namespace STS

namespace Auth {

// Temporary credentials of a role, asked of STS through `sts_client` and
// kept until shortly before they expire (or the load frequency passed).
// A refused AssumeRole leaves nothing cached: the next call asks again.
class STSAssumeRoleCredentialsProvider : public AWSCredentialsProvider {
 public:
  static constexpr int64_t kRefreshBeforeExpiryMillis = 5 * 60 * 1000;

  STSAssumeRoleCredentialsProvider(std::string role_arn, std::string session_name,
                                   std::string external_id, int load_frequency_secs,
                                   std::shared_ptr<STS::STSClient> sts_client);
  AWSCredentials GetAWSCredentials() override;

  const std::string& role_arn() const { return role_arn_; }
  // The error of the last refused AssumeRole; empty after a success.
  std::string last_error() const;
  std::string LastError() const override { return last_error(); }

 private:
  const std::string role_arn_;
  const std::string session_name_;
  const std::string external_id_;
  const int64_t load_frequency_millis_;
  const std::shared_ptr<STS::STSClient> sts_client_;
  mutable std::mutex mu_;
  AWSCredentials cached_;
  int64_t loaded_millis_ = 0;
  std::string last_error_;
};

}  // namespace Auth

namespace EC2 {

struct InstanceStatusDetails {
  std::string Name;
  std::string Status;
};

struct InstanceStatusSummary {
  std::string Status;  // "ok", "impaired", "initializing", ...
  std::vector<InstanceStatusDetails> Details;
};

struct InstanceStatus {
  std::string InstanceId;
  std::string AvailabilityZone;
  int InstanceStateCode = -1;
  std::string InstanceStateName;  // "pending", "running", ...
  InstanceStatusSummary SystemStatus;
  InstanceStatusSummary InstanceStatusChecks;
};

struct DescribeInstanceStatusRequest {
  std::vector<std::string> InstanceIds;
  bool IncludeAllInstances = false;
  int MaxResults = 0;
  std::string NextToken;
};

struct DescribeInstanceStatusResult {
  std::vector<InstanceStatus> InstanceStatuses;
  std::string NextToken;
};

// Reads a DescribeInstanceStatus reply body; false, with `error` set, when
// it is not one.
bool ParseDescribeInstanceStatus(const std::string& xml, DescribeInstanceStatusResult* out,
                                 std::string* error);

using DescribeInstanceStatusOutcome = Client::Outcome<DescribeInstanceStatusResult>;

class EC2Client;
using DescribeInstanceStatusResponseReceivedHandler =
    std::function<void(const EC2Client*, const DescribeInstanceStatusRequest&,
                       const DescribeInstanceStatusOutcome&)>;

class EC2Client : public Client::AWSClient {
 public:
  AWS_SERVICE_CLIENT_CONSTRUCTORS(EC2Client)
  DescribeInstanceStatusOutcome DescribeInstanceStatus(
      const DescribeInstanceStatusRequest& request) const;
  // Runs the request on the client's executor and hands the outcome to
  // `handler` there; when the executor refuses it, `handler` gets a network
  // error at once, on the calling thread.
  virtual void DescribeInstanceStatusAsync(
      const DescribeInstanceStatusRequest& request,
      const DescribeInstanceStatusResponseReceivedHandler& handler) const;

  // Start and stop of instances (ec2_instance_state_calls.cc).
  using StateChangeOutcome = Client::Outcome<Model::InstanceStateChangeResult>;
  using StateChangeHandler = std::function<void(
      const EC2Client*, const Model::InstanceStateChangeRequest&, const StateChangeOutcome&)>;
  StateChangeOutcome StartInstances(const Model::StartInstancesRequest& request) const;
  StateChangeOutcome StopInstances(const Model::StopInstancesRequest& request) const;
  virtual void StartInstancesAsync(const Model::StartInstancesRequest& request,
                                   const StateChangeHandler& handler) const;
  virtual void StopInstancesAsync(const Model::StopInstancesRequest& request,
                                  const StateChangeHandler& handler) const;
  // Subnets and security groups (ec2_query_client.cc); the ...Async forms
  // as DescribeInstanceStatusAsync.
  DescribeSubnetsOutcome DescribeSubnets(const DescribeSubnetsRequest& request) const;
  virtual void DescribeSubnetsAsync(const DescribeSubnetsRequest& request,
                                    const DescribeSubnetsResponseReceivedHandler& handler) const;
  DescribeSecurityGroupsOutcome DescribeSecurityGroups(
      const DescribeSecurityGroupsRequest& request) const;
  virtual void DescribeSecurityGroupsAsync(
      const DescribeSecurityGroupsRequest& request,
      const DescribeSecurityGroupsResponseReceivedHandler& handler) const;
  // Volumes and their attributes (ec2_query_client.cc).
  DescribeVolumesOutcome DescribeVolumes(const DescribeVolumesRequest& request) const;
  virtual void DescribeVolumesAsync(const DescribeVolumesRequest& request,
                                    const DescribeVolumesResponseReceivedHandler& handler) const;
  DescribeVolumeAttributeOutcome DescribeVolumeAttribute(
      const DescribeVolumeAttributeRequest& request) const;
  virtual void DescribeVolumeAttributeAsync(
      const DescribeVolumeAttributeRequest& request,
      const DescribeVolumeAttributeResponseReceivedHandler& handler) const;
  // Instances (ec2_instances_client.cc).
  DescribeInstancesOutcome DescribeInstances(const DescribeInstancesRequest& request) const;
  virtual void DescribeInstancesAsync(
      const DescribeInstancesRequest& request,
      const DescribeInstancesResponseReceivedHandler& handler) const;
};

}  // namespace EC2

namespace CloudFormation {

// The stack reads of the connector (cloudformation_client.cc). Each Async
// call runs on the client's executor and hands the outcome to the handler
// there; a refused submission gives the handler a network error at once.
class CloudFormationClient : public Client::AWSClient {
 public:
  AWS_SERVICE_CLIENT_CONSTRUCTORS(CloudFormationClient)

  template <typename Result>
  using Outcome = Client::Outcome<Result>;
  template <typename Request, typename Result>
  using Handler = std::function<void(const CloudFormationClient*, const Request&,
                                     const Outcome<Result>&)>;

  Outcome<Model::DescribeStacksResult> DescribeStacks(
      const Model::DescribeStacksRequest& request) const;
  Outcome<Model::GetTemplateResult> GetTemplate(const Model::GetTemplateRequest& request) const;
  Outcome<Model::ListStackResourcesResult> ListStackResources(
      const Model::ListStackResourcesRequest& request) const;

  virtual void DescribeStacksAsync(
      const Model::DescribeStacksRequest& request,
      const Handler<Model::DescribeStacksRequest, Model::DescribeStacksResult>& handler) const;
  virtual void GetTemplateAsync(
      const Model::GetTemplateRequest& request,
      const Handler<Model::GetTemplateRequest, Model::GetTemplateResult>& handler) const;
  virtual void ListStackResourcesAsync(
      const Model::ListStackResourcesRequest& request,
      const Handler<Model::ListStackResourcesRequest, Model::ListStackResourcesResult>& handler)
      const;

  // Template checks and stack updates (cloudformation_update_calls.cc).
  Outcome<Model::ValidateTemplateResult> ValidateTemplate(
      const Model::ValidateTemplateRequest& request) const;
  Outcome<Model::UpdateStackResult> UpdateStack(const Model::UpdateStackRequest& request) const;
  virtual void ValidateTemplateAsync(
      const Model::ValidateTemplateRequest& request,
      const Handler<Model::ValidateTemplateRequest, Model::ValidateTemplateResult>& handler) const;
  virtual void UpdateStackAsync(
      const Model::UpdateStackRequest& request,
      const Handler<Model::UpdateStackRequest, Model::UpdateStackResult>& handler) const;
  // Stack creation (cloudformation_create_stack.cc).
  Outcome<Model::CreateStackResult> CreateStack(const Model::CreateStackRequest& request) const;
  virtual void CreateStackAsync(
      const Model::CreateStackRequest& request,
      const Handler<Model::CreateStackRequest, Model::CreateStackResult>& handler) const;
  // Stack deletion (cloudformation_delete_stack.cc).
  Outcome<Model::DeleteStackResult> DeleteStack(const Model::DeleteStackRequest& request) const;
  virtual void DeleteStackAsync(
      const Model::DeleteStackRequest& request,
      const Handler<Model::DeleteStackRequest, Model::DeleteStackResult>& handler) const;
};

}  // namespace CloudFormation

#define AWS_SHELL_CLIENT(Ns, Name)                    \
  namespace Ns {                                      \
  class Name : public Client::AWSClient {             \
   public:                                            \
    AWS_SERVICE_CLIENT_CONSTRUCTORS(Name)             \
  };                                                  \
  }

AWS_SHELL_CLIENT(EBS, EBSClient)
AWS_SHELL_CLIENT(RDS, RDSClient)
#undef AWS_SHELL_CLIENT

namespace SSM {

// Run Command and the parameter store (ssm_client.cc); the ...Async forms as
// DescribeInstanceStatusAsync.
class SSMClient : public Client::AWSClient {
 public:
  AWS_SERVICE_CLIENT_CONSTRUCTORS(SSMClient)
  SendCommandOutcome SendCommand(const Model::SendCommandRequest& request) const;
  GetCommandInvocationOutcome GetCommandInvocation(
      const Model::GetCommandInvocationRequest& request) const;
  ListCommandInvocationsOutcome ListCommandInvocations(
      const Model::ListCommandInvocationsRequest& request) const;
  virtual void SendCommandAsync(const Model::SendCommandRequest& request,
                                const SendCommandResponseReceivedHandler& handler) const;
  virtual void GetCommandInvocationAsync(
      const Model::GetCommandInvocationRequest& request,
      const GetCommandInvocationResponseReceivedHandler& handler) const;
  virtual void ListCommandInvocationsAsync(
      const Model::ListCommandInvocationsRequest& request,
      const ListCommandInvocationsResponseReceivedHandler& handler) const;
  // The parameter store.
  PutParameterOutcome PutParameter(const Model::PutParameterRequest& request) const;
  DeleteParameterOutcome DeleteParameter(const Model::DeleteParameterRequest& request) const;
  virtual void PutParameterAsync(const Model::PutParameterRequest& request,
                                 const PutParameterResponseReceivedHandler& handler) const;
  virtual void DeleteParameterAsync(const Model::DeleteParameterRequest& request,
                                    const DeleteParameterResponseReceivedHandler& handler) const;
};

}  // namespace SSM

namespace IAM {

class IAMClient : public Client::AWSClient {
 public:
  AWS_SERVICE_CLIENT_CONSTRUCTORS(IAMClient)
  // Any action (iam_client.cc); the ...Async form as
  // DescribeInstanceStatusAsync.
  IamOutcome Call(const IamRequest& request) const;
  virtual void CallAsync(const IamRequest& request, const IamResponseReceivedHandler& handler) const;
};

}  // namespace IAM

namespace KMS {

class KMSClient : public Client::AWSClient {
 public:
  AWS_SERVICE_CLIENT_CONSTRUCTORS(KMSClient)
  // kms_client.cc.
  ListAliasesOutcome ListAliases(const ListAliasesRequest& request) const;
  virtual void ListAliasesAsync(const ListAliasesRequest& request,
                                const ListAliasesResponseReceivedHandler& handler) const;
};

}  // namespace KMS

namespace S3 {

// The numbers are the client constructor's.
enum class US_EAST_1_REGIONAL_ENDPOINT_OPTION { NOT_SET = 0, LEGACY = 1, REGIONAL = 2 };

class S3Client : public Client::AWSClient {
 public:
  using PayloadSigningPolicy = Client::AWSAuthV4Signer::PayloadSigningPolicy;
  S3Client(const Auth::AWSCredentials& credentials, const Client::ClientConfiguration& config,
           PayloadSigningPolicy policy = PayloadSigningPolicy::Never,
           bool use_virtual_addressing = true,
           US_EAST_1_REGIONAL_ENDPOINT_OPTION us_east_1 =
               US_EAST_1_REGIONAL_ENDPOINT_OPTION::NOT_SET);
  S3Client(std::shared_ptr<Auth::AWSCredentialsProvider> provider,
           const Client::ClientConfiguration& config,
           PayloadSigningPolicy policy = PayloadSigningPolicy::Never,
           bool use_virtual_addressing = true,
           US_EAST_1_REGIONAL_ENDPOINT_OPTION us_east_1 =
               US_EAST_1_REGIONAL_ENDPOINT_OPTION::NOT_SET);
  explicit S3Client(const Client::ClientConfiguration& config = Client::ClientConfiguration(),
                    PayloadSigningPolicy policy = PayloadSigningPolicy::Never,
                    bool use_virtual_addressing = true,
                    US_EAST_1_REGIONAL_ENDPOINT_OPTION us_east_1 =
                        US_EAST_1_REGIONAL_ENDPOINT_OPTION::NOT_SET);

  bool use_virtual_addressing() const { return use_virtual_addressing_; }

  // Objects (s3_object_client.cc): the bucket as the host's first label
  // when it can be one and no endpoint is forced, else as the path's first
  // segment.
  PutObjectOutcome PutObject(const PutObjectRequest& request) const;
  virtual void PutObjectAsync(const PutObjectRequest& request,
                              const PutObjectResponseReceivedHandler& handler) const;
  DeleteObjectOutcome DeleteObject(const DeleteObjectRequest& request) const;
  virtual void DeleteObjectAsync(const DeleteObjectRequest& request,
                                 const DeleteObjectResponseReceivedHandler& handler) const;

 private:
  bool use_virtual_addressing_ = true;
};

}  // namespace S3

#undef AWS_SERVICE_CLIENT_CONSTRUCTORS

}  // namespace Aws
