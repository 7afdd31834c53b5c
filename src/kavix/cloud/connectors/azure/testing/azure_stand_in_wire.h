#pragma once

// The stand-in's parsed request and its answer, shared by the sources of
// its route families.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"

namespace velantra::kavix::cloud::azure::testing {

struct AzureStandIn::Request {
  std::string method;
  std::string host;       // lower case, without port
  std::string target;     // as sent
  std::string path;       // decoded, lower case, "//" folded
  std::map<std::string, std::string> query;  // names lower case
  std::map<std::string, std::string> headers;  // names lower case
  std::string body;
};

struct AzureStandIn::Response {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool drop = false;
};

}  // namespace velantra::kavix::cloud::azure::testing
