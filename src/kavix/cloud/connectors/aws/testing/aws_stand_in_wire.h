#pragma once

// Reply helpers shared by the stand-in's sources: each protocol's error
// envelope and content type.

#include <map>
#include <string>

#include "kavix/cloud/connectors/aws/testing/aws_stand_in.h"

namespace velantra::kavix::cloud::aws::testing::wire {

std::string XmlEscape(const std::string& text);
// The request's parameters: the query string's and, for a form POST, the
// body's.
std::map<std::string, std::string> RequestParams(
    const ::velantra::kavix::cloud::testing::StandInRequest& req);
::velantra::kavix::cloud::testing::StandInResponse ErrorReply(AwsStandIn::Protocol protocol,
                                                              int status, const std::string& code,
                                                              const std::string& message,
                                                              const std::string& request_id);
// A 200 with `xml` as the body, typed as the protocol's replies are.
::velantra::kavix::cloud::testing::StandInResponse XmlReply(const std::string& xml,
                                                            const std::string& request_id);
// A 200 with `out` as a JSON 1.1 body.
::velantra::kavix::cloud::testing::StandInResponse JsonReply(const Json::Value& out,
                                                             const std::string& request_id);
// "2026-12-28T10:00:00Z".
std::string Iso8601(int64_t epoch_secs);
int64_t NowSecs();
// EC2's number of an instance state name (0 for one it does not use).
int Ec2StateCode(const std::string& state);

}  // namespace velantra::kavix::cloud::aws::testing::wire
