#pragma once

// Hands out TCP ports to tests so that test processes running side by side
// never hand out the same port. A process claims a bucket of ports by
// listening on its first port; the kernel refuses that claim to every other
// process until the socket closes. One thread at a time.

#include <cstdint>
#include <map>

#include <gflags/gflags_declare.h>

DECLARE_int32(test_port_allocator_min);
DECLARE_int32(test_port_allocator_max);
DECLARE_int32(test_port_allocator_bucket_size);

namespace velantra::qa {

class TestPortAllocator {
 public:
  // The next free port; claims another bucket when the current one is used
  // up.
  static uint16_t NextPort();

  // Releases every held bucket and claims a new one.
  static void Reset();

  // Test server port to the port of its gRPC endpoint.
  static std::map<uint16_t, uint16_t> server_grpc_port_map_;
};

}  // namespace velantra::qa
