#pragma once

// The connector's records of EC2 descriptions: an EBS snapshot, and an
// entity's name from its tags.

#include <memory>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/aws_connector_interface.h"
#include "kavix/cloud/connectors/aws/sdk/ec2_model.h"

namespace velantra::kavix::cloud::aws {

// A new record of `snapshot`: ids, size, start time (ms since the epoch and
// RFC 822 text in GMT), state, message, tags in EC2's order, and the
// progress EC2 writes as "NN%" (-1 when it is not such a text).
std::shared_ptr<AwsConnectorInterface::EBSSnapshot> ExtractEBSSnapshot(
    const Aws::EC2::Model::Snapshot& snapshot);

// The value of the first tag whose key is exactly "Name"; empty when none.
std::string EntityNameFromTags(const std::vector<Aws::EC2::Model::Tag>& tags);

}  // namespace velantra::kavix::cloud::aws
