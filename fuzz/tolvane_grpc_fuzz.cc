// The coordination tunnel's inputs from peers and files: tunnel bodies,
// gRPC peer texts and the address-to-common-name file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tolvane/base/grpc_transport.h"
#include "tolvane/base/grpc_transport.pb.h"
#include "tolvane/base/utils.h"

using velantra::tolvane::ProtoRpcOverGrpcServerTransport;
using velantra::tolvane::Utils;

namespace {

// Bytes that do not parse are skipped, since refusing them is a valid outcome. What does parse
// must survive being written and read again, and the two serialized forms are compared so that one
// check fits any message type.
template <typename Message>
void RoundTrip(const std::string& bytes) {
  Message m;
  if (!m.ParseFromString(bytes)) return;
  Message back;
  if (!back.ParseFromString(m.SerializeAsString())) abort();
  if (back.SerializeAsString() != m.SerializeAsString()) abort();
}

const std::string& MapPath() {
  // The static initializer runs once, so all inputs share one directory and one path. mkdtemp
  // fills in the X characters in place, which is why the template is a writable array.
  static const std::string path = [] {
    char dir[] = "/tmp/tolvane_grpc_fuzz.XXXXXX";
    if (!mkdtemp(dir)) abort();
    return std::string(dir) + "/host_mapping.json";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  RoundTrip<velantra::util::net::grpclib::ProtoRpcOverGrpcTransportArg>(bytes);
  RoundTrip<velantra::util::net::grpclib::ProtoRpcOverGrpcTransportResult>(bytes);

  auto conn = ProtoRpcOverGrpcServerTransport::ConnectionFromPeer(bytes, 7000);
  // A null connection is a refusal and passes; an accepted peer must have both endpoints.
  if (conn && (!conn->local_endpoint() || !conn->remote_endpoint())) abort();

  // Mode "wb" truncates, so nothing of a longer earlier input is left behind.
  FILE* f = fopen(MapPath().c_str(), "wb");
  if (!f) abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  auto map = std::make_shared<Utils::StringMap>();
  const bool ok = Utils::ReadIpToServerCommonNameMap(MapPath(), map);
  // Success with an empty map and failure with entries left in it both abort.
  if (ok == map->empty()) abort();
  return 0;
}
