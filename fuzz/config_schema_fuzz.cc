// Any bytes parsed as a configuration record (the first byte picks which):
// no crash; what parses serializes, parses back and serializes to the same
// bytes, unknown fields included. The cluster configuration is parsed
// partially, as a reader of a damaged stored record would, and run through
// the readers' rules, the writer's checks and the redacting printer; its
// unknown fields and unknown enum numbers survive the round trip.
#include <cstddef>
#include <cstdint>
#include <string>

#include <glog/logging.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "configs/cluster_config.pb.h"
#include "configs/cluster_config_rules.h"
#include "configs/cluster_config_writer.h"
#include "configs/cluster_network.pb.h"
#include "configs/node_config.pb.h"
#include "configs/redact.h"
#include "configs/service_auth_config.pb.h"

namespace {

namespace pb = google::protobuf;
using namespace velantra::configs;

std::string Deterministic(const pb::Message& message) {
  std::string out;
  {
    pb::io::StringOutputStream stream(&out);
    pb::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    message.SerializePartialToCodedStream(&coded);
  }
  return out;
}

void RoundTrip(pb::Message* first, pb::Message* second, const std::string& data) {
  if (!first->ParsePartialFromString(data)) return;
  const std::string once = Deterministic(*first);
  CHECK(second->ParsePartialFromString(once));
  CHECK_EQ(Deterministic(*second), once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      NodeConfigProto a, b;
      RoundTrip(&a, &b, bytes);
      break;
    }
    case 1: {
      ClusterNetworkProto a, b;
      RoundTrip(&a, &b, bytes);
      break;
    }
    case 2: {
      ServiceAuthConfigProto a, b;
      RoundTrip(&a, &b, bytes);
      break;
    }
    default: {
      ClusterConfigProto a, b;
      RoundTrip(&a, &b, bytes);
      if (a.ParsePartialFromString(bytes)) {
        (void)CheckDisks(a);
        (void)CheckPlacement(a);
        (void)CheckNodesAndPartitions(a);
        (void)CheckProxies(a);
        (void)FreeNtpKeyId(a);
        (void)RedactedShortDebugString(a);
        CHECK_EQ(a.unknown_fields().field_count(), b.unknown_fields().field_count());
        const bool writable = static_cast<bool>(CheckForWrite(a));
        CHECK(!writable || (a.IsInitialized() && PlainSecretsWithEncryptedTwin(a).empty()));
        CHECK_EQ(MissingRequiredFields(a).empty(), a.IsInitialized());
      }
      break;
    }
  }
  return 0;
}
