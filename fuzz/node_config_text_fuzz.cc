// Any bytes as a node configuration override in text format: what parses
// composes its paths without a crash.
#include <google/protobuf/text_format.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "configs/node_config.h"

// Parses the bytes as a text-format message and, when that succeeds, runs the path helpers on it;
// text that fails to parse ends the run early, and the composed paths are not checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velantra::configs::NodeConfigProto;
  NodeConfigProto config;
  google::protobuf::TextFormat::Parser parser;
  // Lets a message with unset required fields through, so the helpers also meet incomplete
  // configurations.
  parser.AllowPartialMessage(true);
  if (!parser.ParseFromString(std::string(reinterpret_cast<const char*>(data), size), &config)) {
    return 0;
  }
  velantra::configs::KerberosDirPath(config);
  velantra::configs::TicketApprovalListPath(config);
  velantra::configs::TolvaneDataDirPath(config);
  velantra::configs::CachedClusterConfigPath(config);
  velantra::configs::CachedServicesGflagsPath(config, "/srv");
  velantra::configs::DiskConfigPath(config);
  velantra::configs::ServiceIdentityFilePath(config, "program", "cert.pem");
  velantra::configs::SoftwareBinPath(config, "tool");
  return 0;
}
