#pragma once

// What the road drivers of the clouds share (aws_cluster_road,
// gcp_cluster_road): one cluster request per run over a description in
// protobuf text form (--step, --cluster_file), one line per progress text
// and one closing line, each naming the cloud and the step ("GCP
// create_cluster: ..."); exit status 0 when the request succeeded, 1 when
// it failed, 2 for bad input, refused in one line "<program>: <what>".

#include <functional>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/component_context.h"

DECLARE_string(step);
DECLARE_string(cluster_file);

namespace velantra::kavix::cloud::road {

// "<program>: <text>" on stderr, then exit status 2.
[[noreturn]] void Refuse(const std::string& text);

// Refuses a --step that names no request.
void CheckStep();

// The contents of the owner-only file `path` given by --`flag`.
std::string Secret(const std::string& flag, const std::string& path);

// The description of --cluster_file; a text that does not parse is refused
// naming the parser's first complaint.
CloudClusterInfo ReadDescription();

struct Road {
  // "AWS", "GCP": the first word of every line.
  std::string cloud;
  std::shared_ptr<Credentials> credentials;
  // Puts the cloud's connector into the component record.
  std::function<void(ComponentContext*)> add_connector;
};

// Runs --step's request of the manager the credentials pick over `info`;
// returns the exit status.
int RunStep(const Road& road, const CloudClusterInfo& info);

}  // namespace velantra::kavix::cloud::road
