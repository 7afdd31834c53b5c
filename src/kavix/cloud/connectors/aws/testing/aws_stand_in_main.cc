// The AWS stand-in as a program: serves until stopped and tells where it
// listens and which CA file and connect-to list clients should use. On
// SIGUSR1 it writes what it holds of stacks (AwsStandIn::StateJson) to
// state.json in its folder.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/testing/aws_stand_in.h"

DEFINE_string(aws_stand_in_dir, "", "Folder for the CA file and the connect-to list.");
DEFINE_string(aws_stand_in_fault_script, "", "File of scripted faults, one a line.");
DEFINE_string(aws_stand_in_keys, "",
              "Key pairs it accepts, ACCESS_KEY_ID:SECRET[:PRINCIPAL_ARN] separated by commas; "
              "empty: the built-in test pair.");
DEFINE_string(aws_stand_in_roles, "",
              "Roles and who may assume them: ROLE_ARN=PRINCIPAL_ARN|PRINCIPAL_ARN, separated "
              "by ';'.");
// For example, "us-east-1/i-0ab=pending|running/ok/ok" scripts two steps, of which the first names
// no system or instance status.
DEFINE_string(aws_stand_in_instances, "",
              "Instances: REGION/ID=STATE[/SYSTEM_STATUS/INSTANCE_STATUS]|..., the steps "
              "successive DescribeInstanceStatus answers report; instances separated by ';'.");
DEFINE_bool(aws_stand_in_imds, false, "Serve the instance metadata service on a port of its own.");
DEFINE_int32(aws_stand_in_credential_lifetime_secs, 3600,
             "Life of the temporary credentials it issues, at most.");
DEFINE_string(aws_stand_in_ssm_instances, "",
              "Instances that take SSM commands besides the running ones: REGION/ID, separated "
              "by ';'.");
DEFINE_string(aws_stand_in_ssm_shell_env, "",
              "When set, SSM shell scripts run under /bin/sh with this environment: NAME=value "
              "entries separated by ';'.");
DEFINE_string(aws_stand_in_subnets, "",
              "Subnets: REGION/SUBNET_ID/VPC_ID/CIDR_BLOCK, separated by ';'.");
DEFINE_string(aws_stand_in_security_groups, "",
              "Security groups: REGION/GROUP_ID/GROUP_NAME/VPC_ID, separated by ';'.");
DEFINE_string(aws_stand_in_buckets, "", "S3 buckets: REGION/BUCKET, separated by ';'.");
DEFINE_string(aws_stand_in_stack_creates, "",
              "Statuses the next accepted CreateStack requests walk, one list per creation: "
              "STATUS,STATUS,... separated by ';'.");
DEFINE_string(aws_stand_in_request_log, "",
              "File that gets one JSON line per request (method, url, headers, body, status, "
              "reply), secrets masked.");

namespace {
std::vector<std::string> Split(const std::string& text, char sep) {
  return velantra::kavix::cloud::testing::SplitText(text, sep, true);
}
}  // namespace

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);
  const sigset_t set = velantra::kavix::cloud::testing::BlockStandInSignals();
  using velantra::kavix::cloud::aws::testing::AwsStandIn;
  AwsStandIn::Options options;
  options.dir = FLAGS_aws_stand_in_dir;
  options.imds = FLAGS_aws_stand_in_imds;
  options.request_log = FLAGS_aws_stand_in_request_log;
  options.credential_lifetime_secs = FLAGS_aws_stand_in_credential_lifetime_secs;
  for (const auto& entry : Split(FLAGS_aws_stand_in_keys, ',')) {
    const auto parts = Split(entry, ':');
    if (parts.size() < 2) {
      std::cerr << "--aws_stand_in_keys: expected ACCESS_KEY_ID:SECRET, got \"" << entry
                << "\"\n";
      return 1;
    }
    // An ARN holds ':' itself.
    const size_t arn = entry.find(':', entry.find(':') + 1);
    options.keys.push_back({parts[0], parts[1],
                            arn == std::string::npos ? "arn:aws:iam::" + options.account_id +
                                                           ":user/" + parts[0]
                                                     : entry.substr(arn + 1)});
  }
  AwsStandIn stand_in(options);
  std::string error;
  if (!FLAGS_aws_stand_in_fault_script.empty() &&
      !stand_in.LoadFaultScript(FLAGS_aws_stand_in_fault_script, &error)) {
    std::cerr << "--aws_stand_in_fault_script: " << error << "\n";
    return 1;
  }
  for (const auto& role : Split(FLAGS_aws_stand_in_roles, ';')) {
    const size_t eq = role.find('=');
    if (eq == std::string::npos) {
      std::cerr << "--aws_stand_in_roles: expected ROLE_ARN=PRINCIPALS, got \"" << role << "\"\n";
      return 1;
    }
    stand_in.AddRole(role.substr(0, eq), Split(role.substr(eq + 1), '|'));
  }
  for (const auto& inst : Split(FLAGS_aws_stand_in_instances, ';')) {
    const size_t slash = inst.find('/');
    const size_t eq = inst.find('=');
    // The steps after '=' may hold slashes too, so the first slash has to come before '='.
    // "i-0ab=running/ok" has no region and is refused here.
    if (slash == std::string::npos || eq == std::string::npos || eq < slash) {
      std::cerr << "--aws_stand_in_instances: expected REGION/ID=STEPS, got \"" << inst << "\"\n";
      return 1;
    }
    std::vector<AwsStandIn::InstanceStep> steps;
    for (const auto& step : Split(inst.substr(eq + 1), '|')) {
      const auto parts = Split(step, '/');
      AwsStandIn::InstanceStep s;
      s.state = parts[0];
      // A status that is not given keeps the default of InstanceStep.
      if (parts.size() > 1) s.system_status = parts[1];
      if (parts.size() > 2) s.instance_status = parts[2];
      steps.push_back(s);
    }
    // In "us-east-1/i-0ab=running" the slash is at 9 and '=' at 15, so the id is the 5 characters
    // from position 10.
    stand_in.AddInstance(inst.substr(0, slash), inst.substr(slash + 1, eq - slash - 1), steps);
  }
  for (const auto& inst : Split(FLAGS_aws_stand_in_ssm_instances, ';')) {
    const size_t slash = inst.find('/');
    if (slash == std::string::npos) {
      std::cerr << "--aws_stand_in_ssm_instances: expected REGION/ID, got \"" << inst << "\"\n";
      return 1;
    }
    stand_in.AddSsmInstance(inst.substr(0, slash), inst.substr(slash + 1));
  }
  // Entries of `flag` split at '/' into exactly `parts` words.
  const auto entries = [](const std::string& flag, const std::string& text, size_t parts,
                          const char* form, std::vector<std::vector<std::string>>* out) {
    for (const auto& entry : Split(text, ';')) {
      auto words = Split(entry, '/');
      // A CIDR block holds a '/' itself.
      if (words.size() == parts + 1) {
        words[parts - 1] += "/" + words[parts];
        words.pop_back();
      }
      if (words.size() != parts) {
        std::cerr << "--" << flag << ": expected " << form << ", got \"" << entry << "\"\n";
        return false;
      }
      out->push_back(std::move(words));
    }
    return true;
  };
  std::vector<std::vector<std::string>> subnets, groups, buckets;
  // All three flags are parsed before anything is added, and the first bad entry stops the rest,
  // so just one message is printed.
  if (!entries("aws_stand_in_subnets", FLAGS_aws_stand_in_subnets, 4,
               "REGION/SUBNET_ID/VPC_ID/CIDR_BLOCK", &subnets) ||
      !entries("aws_stand_in_security_groups", FLAGS_aws_stand_in_security_groups, 4,
               "REGION/GROUP_ID/GROUP_NAME/VPC_ID", &groups) ||
      !entries("aws_stand_in_buckets", FLAGS_aws_stand_in_buckets, 2, "REGION/BUCKET", &buckets)) {
    return 1;
  }
  for (const auto& w : subnets) stand_in.AddSubnet(w[0], w[1], w[2], w[3]);
  for (const auto& w : groups) stand_in.AddSecurityGroup(w[0], w[1], w[2], w[3]);
  for (const auto& w : buckets) stand_in.AddBucket(w[0], w[1]);
  std::vector<std::vector<std::string>> creates;
  for (const auto& statuses : Split(FLAGS_aws_stand_in_stack_creates, ';')) {
    creates.push_back(Split(statuses, ','));
  }
  if (!creates.empty()) stand_in.ScriptStackCreates(std::move(creates));
  if (!FLAGS_aws_stand_in_ssm_shell_env.empty()) {
    stand_in.RunSsmCommandsUnderShell(Split(FLAGS_aws_stand_in_ssm_shell_env, ';'));
  }
  // The flush at the end matters: a parent reading through a pipe gets the lines now, though the
  // program keeps running.
  std::cout << "port=" << stand_in.port() << "\nimds_port=" << stand_in.imds_port()
            << "\nca_file=" << stand_in.ca_file() << "\nconnect_to=" << stand_in.ConnectToList()
            << std::endl;
  for (;;) {
    const int sig = velantra::kavix::cloud::testing::NextSignal(set);
    if (sig != SIGUSR1) return 0;
    // Without a folder there is nowhere to write, so the signal is ignored and serving goes on.
    if (stand_in.options().dir.empty()) continue;
    // Written whole under another name first: a reader never sees half.
    const std::string path = stand_in.options().dir + "/state.json";
    // The stream is a temporary, closed at the end of this statement, so its buffer has been
    // flushed before the rename. A named stream would have to be closed first.
    std::ofstream(path + ".new") << stand_in.StateJson() << "\n";
    std::rename((path + ".new").c_str(), path.c_str());
  }
}
