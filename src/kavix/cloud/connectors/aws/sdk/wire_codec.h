#pragma once

// The request bodies and reply bodies of the AWS protocols: the query and
// EC2-query forms (application/x-www-form-urlencoded), the JSON 1.1 form
// (application/x-amz-json-1.1), and the error envelopes of each.

#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "kavix/cloud/connectors/aws/sdk/aws_error.h"

namespace Aws::Query {

// The parameters of one query or EC2-query request, in order.
class QueryParams {
 public:
  QueryParams(std::string action, std::string version);

  void Add(std::string name, std::string value);
  // A list: EC2 names its members "Name.1", "Name.2"; the query protocol
  // "Name.member.1".
  void AddList(const std::string& name, const std::vector<std::string>& values,
               bool ec2);
  // The filters of a Describe call: "Filter.N.Name" and
  // "Filter.N.Value.M" (EC2).
  void AddFilter(const std::string& name, const std::vector<std::string>& values);

  const std::vector<std::pair<std::string, std::string>>& params() const {
    return params_;
  }
  // "Action=...&Version=...&..." with names and values percent-encoded.
  std::string FormBody() const;

 private:
  std::vector<std::pair<std::string, std::string>> params_;
  int filters_ = 0;
};

// The message of an error reply that names no code.
std::string WithoutCode(int http_status);

// Parses an "a=b&c=d" form back; false on a malformed escape.
bool ParseForm(const std::string& body,
               std::vector<std::pair<std::string, std::string>>* out);

// The error of an error reply of either form: EC2's
// <Response><Errors><Error><Code/><Message/></Error></Errors><RequestID/>,
// the query protocol's <ErrorResponse><Error><Code/><Message/></Error>
// <RequestId/>, or S3's <Error><Code/><Message/>. A body that is none of
// them gives an UNKNOWN error carrying the HTTP status.
Client::AWSError ParseXmlError(const std::string& body, int http_status,
                               int (*service_lookup)(const std::string&));

}  // namespace Aws::Query

namespace Aws::Utils::Json {

// Parses a JSON text; false, with `error` set, when it is malformed or not
// an object.
bool ParseObject(const std::string& text, ::Json::Value* out, std::string* error);
std::string WriteCompact(const ::Json::Value& value);

// The error of a JSON 1.1 error reply {"__type": "...", "message": "..."};
// the type may carry a namespace ("com.amazon...#Code") that is dropped.
Client::AWSError ParseJsonError(const std::string& body, int http_status,
                                int (*service_lookup)(const std::string&));

}  // namespace Aws::Utils::Json
