#pragma once

// A stand-in for the AWS endpoints the connector calls: HTTPS on loopback
// under the real host names (a CA and a wildcard certificate per region and
// partition made at start), Signature Version 4 checked on every request
// against the key pairs the test gives it and the temporary ones it issued,
// the error envelope of each protocol (EC2, query, JSON 1.1, S3), EC2
// DescribeInstanceStatus over a scripted instance model, STS AssumeRole,
// the instance metadata service (IMDSv2) on a plain HTTP port of its own,
// scripted faults and a request log with secrets masked. Clients reach it
// through the connect-to list and CA file it writes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/testing/stand_in_server.h"

namespace Json {
class Value;
}  // namespace Json

namespace velantra::kavix::cloud::aws::testing {

class AwsStandIn {
 public:
  // A long-term key pair and whose it is (the principal AssumeRole checks).
  struct KeyPair {
    std::string access_key_id;
    std::string secret_access_key;
    std::string principal_arn;
  };

  struct Options {
    // Folder for the CA file and the connect-to list; empty: a new
    // temporary folder, removed with the stand-in.
    std::string dir;
    std::string account_id = "123456789012";
    // Key pairs it accepts; none given: one built-in test pair.
    std::vector<KeyPair> keys;
    // Regions it serves (a certificate for "*.{region}.{domain}" each).
    std::vector<std::string> regions = {"us-east-1",      "us-east-2",      "us-west-1",
                                        "us-west-2",      "eu-west-1",      "eu-central-1",
                                        "ap-southeast-1", "ap-northeast-1", "us-gov-west-1",
                                        "us-gov-east-1",  "cn-north-1",     "cn-northwest-1",
                                        "us-iso-east-1",  "us-isob-east-1"};
    // How far a request's x-amz-date may lie from now (AWS: 15 minutes).
    int clock_skew_secs = 900;
    // Life of credentials it issues when the caller asks none (AssumeRole's
    // default) and the cap on any asked life; tests of refreshes shorten it.
    int credential_lifetime_secs = 3600;
    // Serve the instance metadata service on a port of its own.
    bool imds = false;
    std::string imds_role = "standin-node-role";
    // Further host names for the certificate (exact or "*.domain").
    std::vector<std::string> extra_hosts;
    // A file that gets one JSON line per request: method, url, headers,
    // body, status and reply, secrets masked (empty: none).
    std::string request_log;
  };

  enum class Protocol { kEc2, kQuery, kJson, kS3 };

  // Faults: requests matching method, host, path prefix and action (the
  // query "Action", the JSON X-Amz-Target's operation) are answered with
  // `status` and `code` in the protocol's envelope (or `body`), `count`
  // times (-1: for ever); `one_in` N hits every N-th match only; a code
  // "throttle" is the protocol's own throttling answer (EC2 503
  // RequestLimitExceeded, query 400 Throttling, JSON 400
  // ThrottlingException, S3 503 SlowDown); `malformed_body` a 200 whose body
  // cannot be parsed; `delay_msecs` a slow reply; `drop_connection` closes
  // the connection unanswered. Faults come before the signature check.
  using Fault = ::velantra::kavix::cloud::testing::StandInFault;

  struct LoggedRequest {
    std::string method;
    std::string host;
    std::string target;          // signatures and tokens masked
    std::string action;          // empty when the request names none
    std::string access_key_id;   // who signed it (empty: unsigned)
    int status = 0;              // -1: dropped
    std::string error_code;      // the envelope's code, if any
  };

  // One step of an instance: its state ("pending", "running", "stopping",
  // "stopped", "shutting-down", "terminated") and its two status checks
  // ("ok", "impaired", "initializing", "insufficient-data",
  // "not-applicable"; empty: "ok" while running, else "not-applicable").
  struct InstanceStep {
    std::string state = "running";
    std::string system_status;
    std::string instance_status;
  };

  explicit AwsStandIn(Options options);
  AwsStandIn() : AwsStandIn(Options()) {}
  ~AwsStandIn();

  AwsStandIn(const AwsStandIn&) = delete;
  AwsStandIn& operator=(const AwsStandIn&) = delete;

  int port() const { return port_; }
  // The IMDS port (0 without Options::imds); "http://127.0.0.1:<port>".
  int imds_port() const { return imds_port_; }
  std::string ImdsEndpoint() const;
  const Options& options() const { return options_; }
  const std::string& ca_file() const { return ca_file_; }
  const std::string& connect_to_file() const { return connect_to_file_; }
  // The connect-to entries, comma-separated (--curl_http_default_connect_to).
  std::string ConnectToList() const;
  std::string CaPem() const;
  // A certificate and key for `hosts`, issued by the stand-in's CA, as PEM
  // files in its folder (for a wire peer beside it).
  std::pair<std::string, std::string> IssueCertificateFiles(const std::vector<std::string>& hosts,
                                                           const std::string& name);
  // The first key pair.
  const KeyPair& key() const { return options_.keys.front(); }
  void AddKeyPair(KeyPair pair);

  void AddFault(Fault fault);
  void ClearFaults();
  // Faults from a file (see StandInFaults::Load); false with `error` set
  // when it cannot be read or understood.
  bool LoadFaultScript(const std::string& path, std::string* error = nullptr);

  // --- EC2: instances per region, each a sequence of steps that
  // successive DescribeInstanceStatus answers walk through (the last
  // repeats).
  void AddInstance(const std::string& region, const std::string& instance_id,
                   std::vector<InstanceStep> steps, const std::string& availability_zone = "");
  // DescribeInstanceStatus answers that named `instance_id`.
  int DescribeCount(const std::string& instance_id) const;
  // The next `answers` DescribeInstanceStatus answers that would name the
  // instance leave it out (its steps do not move meanwhile).
  void OmitInstance(const std::string& region, const std::string& instance_id, int answers);

  // --- CloudFormation (aws_stand_in_stacks.cc): stacks per region, each a
  // sequence of statuses that successive DescribeStacks answers walk
  // through (the last repeats); the status kStackGone makes the stack
  // unknown from then on.
  static constexpr char kStackGone[] = "GONE";
  struct StackResource {
    std::string logical_id;
    std::string physical_id;  // may be empty, as for a resource not made yet
    std::string type = "AWS::EC2::Instance";
    std::string status = "CREATE_COMPLETE";
  };
  struct Stack {
    std::vector<std::string> statuses = {"CREATE_COMPLETE"};
    std::string template_body = "{}";
    std::vector<StackResource> resources;
    std::vector<std::pair<std::string, std::string>> outputs;  // key, value
    // DescribeStacks of this stack answers with another stack's name only.
    bool listed_under_other_name = false;
    // The statuses an accepted UpdateStack walks (aws_stand_in_stack_update.cc).
    std::vector<std::string> update_statuses = {"UPDATE_IN_PROGRESS",
                                                "UPDATE_COMPLETE_CLEANUP_IN_PROGRESS",
                                                "UPDATE_COMPLETE"};
    // A DeleteStack ends in DELETE_FAILED, the resources kept.
    bool delete_fails = false;
  };
  void AddStack(const std::string& region, const std::string& name, Stack stack);
  // A held stack stays at its status however often it is described;
  // StepStack moves it one status on.
  void HoldStack(const std::string& region, const std::string& name, bool hold);
  void StepStack(const std::string& region, const std::string& name);
  // DescribeStacks answers that named the stack.
  int StackDescribeCount(const std::string& region, const std::string& name) const;
  // Resources per ListStackResources page (the service: 100).
  void SetStackResourcesPageSize(int size);
  // The stack's template now; nullopt for a stack it does not hold.
  std::optional<std::string> StackTemplate(const std::string& region,
                                           const std::string& name) const;
  // ValidateTemplate and UpdateStack refuse what CloudFormation refuses:
  // a body above this many bytes, JSON that is not an object, no
  // Resources, a Ref to nothing, a Fn::Join without its two parameters.
  static constexpr size_t kMaxTemplateBodyBytes = 51200;
  // CreateStack (aws_stand_in_stack_create.cc) refuses a name in use
  // (AlreadyExistsException) and what ValidateTemplate refuses. The next
  // accepted creations walk these statuses, one list each in order; the
  // others CREATE_IN_PROGRESS then CREATE_COMPLETE. Only a creation that
  // ends CREATE_COMPLETE makes the template's instances (running, with
  // their interfaces' addresses), interfaces and volumes, and its Outputs.
  void ScriptStackCreates(std::vector<std::vector<std::string>> statuses);

  // --- EC2 DescribeInstances (aws_stand_in_instances.cc): instances with
  // the elements EC2 describes, listed in the order added, in pages of the
  // page size. An instance also added with AddInstance is described in the
  // state its steps have reached; DeleteStack removes the stack's ones.
  struct DescribedInstance {
    struct Interface {
      std::string network_interface_id;
      std::string subnet_id;
      std::string description;
      int device_index = 0;
      int network_card_index = 0;
      std::vector<std::pair<std::string, bool>> private_ips;  // address, primary
      std::vector<std::string> ipv6_addresses;
      std::vector<std::string> group_ids;
    };
    std::string instance_id;
    std::string image_id = "ami-0standin";
    std::string vpc_id;
    std::string kernel_id;
    std::string ramdisk_id;
    std::string private_ip;
    std::string public_ip;
    std::string platform;  // "windows" or empty
    std::string state = "running";
    std::string instance_type = "m5.xlarge";
    std::string subnet_id;
    std::vector<std::string> group_ids;
    std::string key_name;
    std::string tenancy = "default";
    std::string availability_zone;
    std::vector<Interface> interfaces;
    std::vector<std::pair<std::string, std::string>> tags;
    bool ebs_optimized = false;
    bool ena_support = false;
    std::string architecture = "x86_64";
    std::string root_device_name = "/dev/xvda";
    std::string virtualization_type = "hvm";
    std::vector<std::pair<std::string, std::string>> block_devices;  // device, volume id
    int64_t launch_time_secs = 1700000000;
    std::string iam_profile_arn;
    std::string iam_profile_id;
    std::string monitoring_state = "disabled";
    bool cpu_options = true;
    int cpu_core_count = 2;
    int cpu_threads_per_core = 2;
    std::string capacity_preference = "open";
    std::string capacity_reservation_id;
    std::string capacity_group_arn;
    bool hibernation = false;
    std::vector<std::string> license_arns;
    std::string http_tokens = "optional";
    int hop_limit = 1;  // below 1: not described
    std::string http_endpoint = "enabled";
    bool enclave = false;
    std::string boot_mode;  // empty: not described
  };
  void AddDescribedInstance(const std::string& region, DescribedInstance instance);
  void SetInstancePageSize(int entries);
  bool HasDescribedInstance(const std::string& region, const std::string& instance_id) const;

  // --- EC2 subnets and security groups of a region
  // (aws_stand_in_query.cc); a CIDR block is served as given.
  void AddSubnet(const std::string& region, const std::string& subnet_id,
                 const std::string& vpc_id, const std::string& cidr_block);
  void AddSecurityGroup(const std::string& region, const std::string& group_id,
                        const std::string& group_name, const std::string& vpc_id);

  // --- EC2 volumes of a region (aws_stand_in_volumes.cc), listed in id
  // order; a listing without ids comes in pages of the page size.
  struct Volume {
    struct Attachment {
      std::string device;
      std::string instance_id;
      bool delete_on_termination = false;
    };
    std::string volume_id;
    int size_gib = 8;
    std::string volume_type = "gp2";
    int iops = 100;
    int throughput = 0;
    std::string state = "in-use";  // served as given
    bool encrypted = false;
    std::string kms_key_id;  // served only when encrypted
    std::string snapshot_id;
    std::vector<Attachment> attachments;
    std::vector<std::pair<std::string, std::string>> tags;
    std::vector<std::pair<std::string, std::string>> product_codes;  // id, type
  };
  void AddVolume(const std::string& region, Volume volume);
  void SetVolumePageSize(int entries);

  // --- S3 buckets of a region and their objects (aws_stand_in_query.cc).
  void AddBucket(const std::string& region, const std::string& bucket);
  // The object's body; nullopt when there is none.
  std::optional<std::string> S3Object(const std::string& bucket, const std::string& key) const;
  // Every object held, as "bucket/key".
  std::vector<std::string> S3ObjectNames() const;

  // What it holds that a cluster's stack makes, as one JSON object of
  // lists (aws_stand_in_state.cc): "stacks" not gone, "instances",
  // "interfaces", "volumes", "roles" (IAM roles and instance profiles of
  // live stacks), "s3_objects" and "ssm_parameters" (names only), with
  // "states": the EC2 state of each instance.
  std::string StateJson() const;

  // --- IAM principals and their policies (aws_stand_in_query.cc). Names
  // are as IAM lists them; a role's or user's name may carry a path
  // ("ops/builder"). Documents are stored plain and sent URL-encoded.
  struct IamPolicies {
    std::vector<std::pair<std::string, std::string>> inline_policies;  // name, document
    std::vector<std::string> attached;  // managed policy ARNs
  };
  void AddIamUser(const std::string& name, IamPolicies policies,
                  std::vector<std::string> groups = {});
  void AddIamGroup(const std::string& name, IamPolicies policies);
  void AddIamRole(const std::string& name, IamPolicies policies);
  // A managed policy; its ARN is "arn:aws:iam::aws:policy/<name>" when
  // `aws_managed`, else of the stand-in's account. Returns the ARN.
  std::string AddManagedPolicy(const std::string& name, const std::string& document,
                               bool aws_managed = false);
  // Entries per page of every IAM listing (IAM's MaxItems default: 100).
  void SetIamPageSize(int entries);

  // --- KMS aliases of a region, listed in pages of `page_size`.
  void AddKmsAlias(const std::string& region, const std::string& alias_name,
                   const std::string& target_key_id);
  void SetKmsPageSize(int entries);

  // --- SSM Run Command (aws_stand_in_ssm.cc) to the instances of a region
  // that run the agent. A command's invocation is unknown for the first
  // `missing_reads` GetCommandInvocation reads (InvocationDoesNotExist, as
  // just after a send), then each read moves it one step along its script
  // (the last step repeats).
  struct SsmStep {
    std::string status = "Success";  // Pending, InProgress, Delayed, Success, Failed, TimedOut, ...
    std::string standard_output;
    std::string standard_error;
    std::string status_details;  // empty: the status
  };
  struct SsmScript {
    int missing_reads = 1;
    std::vector<SsmStep> steps = {SsmStep()};
  };
  struct SsmCommand {
    std::string command_id;
    std::string region;
    std::vector<std::string> instance_ids;
    std::string document_name;
    std::string comment;
    std::map<std::string, std::vector<std::string>> parameters;
  };
  // Running instances of the EC2 model (AddInstance) take commands too.
  void AddSsmInstance(const std::string& region, const std::string& instance_id);
  // Scripts of the next commands sent, one each in order; later ones get
  // the default script.
  void ScriptSsmCommands(std::vector<SsmScript> scripts);
  void SetDefaultSsmScript(SsmScript script);
  // An invocation sent before the test began (listed, newest first, after
  // the ones sent since); returns its command id.
  std::string AddSsmInvocation(const std::string& region, const std::string& instance_id,
                               const std::string& document_name, const std::string& comment,
                               const std::string& status);
  // Commands sent, in order.
  std::vector<SsmCommand> SsmCommands() const;
  // Each AWS-RunShellScript sent from now on runs at once under /bin/sh
  // with `env` (NAME=value entries) and ends Success or Failed by its exit
  // status, with its output; the script of the command is not used.
  void RunSsmCommandsUnderShell(std::vector<std::string> env);
  // Invocations listed per ListCommandInvocations page (the service: 50).
  void SetSsmPageSize(int entries);

  // --- SSM parameter store (aws_stand_in_ssm_parameters.cc):
  // PutParameter, GetParameter and DeleteParameter with the service's
  // refusals. A script run under the shell finds an `aws` on its PATH that
  // answers `aws ssm get-parameter --with-decryption --name N --query
  // Parameter.Value --output text` for the parameters its node may read:
  // a node of a stack by its role's policies in the template
  // (ssm:GetParameter on the parameter's ARN and kms:Decrypt); any other
  // node unless denied here.
  // Parameters held, as "<region>/<name>".
  std::vector<std::string> SsmParameterNames() const;
  // Calls of `principal_arn` to these SSM actions ("PutParameter", ...)
  // are refused with AccessDeniedException.
  void DenySsmActions(const std::string& principal_arn, std::set<std::string> actions);
  void DenyNodeParameterReads(const std::string& region, const std::string& instance_id);

  // --- STS: roles and the principals that may assume them (a user's ARN,
  // or a role's ARN: its sessions may assume it, which is how chaining
  // shows).
  void AddRole(const std::string& role_arn, std::vector<std::string> principals);
  struct IssuedCredentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::string session_token;
    std::string principal_arn;  // arn:aws:sts::<account>:assumed-role/<role>/<session>
    int64_t expiration_secs = 0;  // since the epoch
  };
  // Temporary credentials it handed out, oldest first.
  std::vector<IssuedCredentials> Issued() const;
  // Makes issued credentials expire now (requests signed with them are
  // refused from now on).
  void ExpireIssued();

  // Holds every signed request for `action` ("*": any) after its
  // signature check until HoldRequests(action, false) (or the stand-in
  // ends): for tests that count requests in flight or fill a client's slots.
  void HoldRequests(const std::string& action, bool hold);
  // Requests held now.
  int held() const;

  std::vector<LoggedRequest> Log() const;
  void ClearLog();
  int in_flight() const { return server_->in_flight(); }
  int peak_in_flight() const { return server_->peak_in_flight(); }
  void ResetPeak() { server_->ResetPeak(); }
  int64_t requests() const { return server_->requests(); }
  // Every secret it knows of (secret keys, session tokens, IMDS tokens), as
  // given out and URL-encoded, for tests that grep files for them.
  std::vector<std::string> KnownSecrets() const;
  // The Signature= value of every Authorization header it received,
  // refused ones included; ClearLog keeps them.
  std::vector<std::string> ReceivedSignatures() const;
  // `text` with every known secret and the values of members and fields
  // named like secrets replaced by "<masked>".
  std::string MaskSecrets(const std::string& text) const;

  // The protocol a host speaks ("ec2.us-east-1.amazonaws.com" -> kEc2).
  static Protocol ProtocolOf(const std::string& service);

 private:
  using Request = ::velantra::kavix::cloud::testing::StandInRequest;
  using Response = ::velantra::kavix::cloud::testing::StandInResponse;
  struct Endpoint {
    std::string service;  // "ec2", "sts", ...; empty: not an AWS host
    std::string region;   // the region the scope must name
  };
  struct Instance {
    std::string availability_zone;
    std::vector<InstanceStep> steps;
    size_t next = 0;
    int described = 0;
    int omitted_answers = 0;
  };
  struct Secret {
    std::string secret_access_key;
    std::string session_token;  // empty: a long-term key
    std::string principal_arn;
    int64_t expiration_secs = 0;
  };
  struct Role {
    std::vector<std::string> principals;
  };

  Endpoint EndpointOf(const std::string& host) const;
  static std::string ActionOf(const Request& req, Protocol protocol);
  // `imds`: it came to the metadata port.
  Response Handle(const Request& req, bool imds);
  Response HandleImds(const Request& req);
  // kUnhandled with the caller's principal in `principal` when the
  // signature holds.
  Response CheckSignature(const Request& req, const Endpoint& ep, std::string* access_key_id,
                          std::string* principal);
  Response RouteEc2(const Request& req, const Endpoint& ep, const std::string& action);
  Response RouteCloudFormation(const Request& req, const Endpoint& ep, const std::string& action);
  // ValidateTemplate and UpdateStack; takes mu_.
  Response RouteStackUpdate(const Endpoint& ep, const std::string& action,
                            const std::map<std::string, std::string>& params,
                            const std::string& request_id);
  // EC2 StartInstances and StopInstances over the instance model.
  Response ChangeInstanceState(const Endpoint& ep, const std::map<std::string, std::string>& params,
                               const std::string& action);
  // The answer of the query families' EC2 actions; status -1 for others.
  Response RouteEc2Query(const Endpoint& ep, const std::string& action,
                         const std::map<std::string, std::string>& params);
  // S3 objects, IAM and KMS; status -1 for others.
  Response RouteQueryFamilies(const Request& req, const Endpoint& ep, const std::string& action,
                              const std::string& principal);
  Response RouteS3(const Request& req, const Endpoint& ep);
  // DescribeVolumes and DescribeVolumeAttribute; status -1 for others.
  Response RouteVolumes(const Endpoint& ep, const std::string& action,
                        const std::map<std::string, std::string>& params);
  Response RouteIam(const std::map<std::string, std::string>& params, const std::string& action,
                    const std::string& principal);
  Response RouteKms(const Request& req, const Endpoint& ep, const std::string& action);
  Response RouteSsm(const Request& req, const Endpoint& ep, const std::string& action,
                    const std::string& principal);
  // The parameter store's actions; status kUnhandled for others.
  Response RouteSsmParameters(const Json::Value& body, const Endpoint& ep,
                              const std::string& action, const std::string& principal,
                              const std::string& request_id);
  // What a node's shell reads (mu_ held): a folder with the node's `aws`
  // and the values it may read; removed by the caller.
  std::string NodeCliFolderLocked(const std::string& region, const std::string& instance_id);
  Response RouteSts(const Request& req, const std::string& action, const std::string& principal);
  Response DescribeInstances(const Endpoint& ep, const std::map<std::string, std::string>& params);
  // CreateStack; takes mu_.
  Response CreateStack(const Endpoint& ep, const std::map<std::string, std::string>& params,
                       const std::string& request_id);
  // DeleteStack of a stack in `region` (mu_ held).
  Response DeleteStackLocked(const std::string& region, const std::string& name,
                             const std::string& request_id);
  Response DescribeInstanceStatus(const Endpoint& ep, const std::map<std::string, std::string>& params);
  Response AssumeRole(const std::map<std::string, std::string>& params, const std::string& principal);
  IssuedCredentials IssueLocked(const std::string& principal, int64_t lifetime_secs);
  std::string NewRequestId();
  void WriteRequestLog(const Request& req, const Response& resp, bool imds);
  std::vector<std::string> KnownSecretsLocked() const;

  Options options_;
  std::string tmp_dir_;
  std::string ca_file_;
  std::string connect_to_file_;
  std::vector<std::string> hosts_;
  std::unique_ptr<::velantra::kavix::cloud::testing::StandInCa> ca_;
  std::unique_ptr<::velantra::kavix::cloud::testing::StandInServer> server_;
  std::unique_ptr<::velantra::kavix::cloud::testing::StandInServer> imds_;
  int port_ = 0;
  int imds_port_ = 0;
  ::velantra::kavix::cloud::testing::StandInFaults faults_;

  mutable std::mutex mu_;
  std::map<std::string, Secret> secrets_;  // access key id -> secret
  std::vector<IssuedCredentials> issued_;
  std::map<std::string, Role> roles_;
  std::map<std::string, Instance> instances_;  // "<region>/<id>"
  struct StackState {
    Stack stack;
    size_t next = 0;
    bool held = false;
    int described = 0;
    std::string stack_id;
  };
  std::map<std::string, StackState> stacks_;  // "<region>/<name>"
  // Makes what the template `parsed` declares and `s` does not hold yet,
  // then works out its Outputs again (mu_ held; aws_stand_in_stack_create.cc).
  void MakeStackResourcesLocked(const std::string& region, const std::string& name,
                                const Json::Value& parsed, StackState* s);
  // Forgets the instance, interface or volume of a stack resource (mu_ held).
  void ForgetStackResourceLocked(const std::string& region, const StackResource& r);
  int stack_resources_page_size_ = 100;
  std::vector<std::vector<std::string>> create_scripts_;  // see ScriptStackCreates
  int64_t created_stacks_ = 0;
  int64_t created_resources_ = 0;
  struct QueryModel;
  std::shared_ptr<QueryModel> query_;  // made by the first Add... of it
  struct SsmModel;
  std::shared_ptr<SsmModel> ssm_;  // made by the first use of it
  SsmModel& SsmLocked();
  struct SsmParameterModel;
  std::shared_ptr<SsmParameterModel> ssm_parameters_;  // made by the first use of it
  SsmParameterModel& SsmParametersLocked();
  std::map<std::string, Volume> volumes_;  // "<region>/<id>"
  std::vector<std::pair<std::string, DescribedInstance>> described_;  // region, instance
  int instance_page_ = 1000;
  int volume_page_ = 1000;
  std::map<std::string, int64_t> imds_tokens_;  // token -> expiry (epoch secs)
  std::vector<LoggedRequest> log_;
  std::vector<std::string> signatures_;  // see ReceivedSignatures
  int64_t next_id_ = 0;
  std::condition_variable hold_cv_;
  std::set<std::string> held_actions_;
  int held_ = 0;
  bool stopping_ = false;
};

}  // namespace velantra::kavix::cloud::aws::testing
