// Which plain service ports move from SunRPC to a TLS transport, which TLS
// transport serves them, and on which port. Decided from flags, the TLS
// override marker file, the no-fizz marker and the TLSPortConfigProto table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

DECLARE_string(grpc_override_sunrpc_file_path);
DECLARE_string(force_transport_mode);
DECLARE_int32(force_tls_for_port);
DECLARE_bool(force_sunrpc_port_for_tls);
DECLARE_string(grpc_net_server_default_cn);

namespace velantra::net {

class ProtoRpcOverTLSUtil {
 public:
  ProtoRpcOverTLSUtil() = delete;

  // Port 0 asks whether TLS is enabled at all.
  static bool ShouldOverrideWithTLSTransport(uint16_t port);
  static bool IsServiceIdentityEnabled() { return ShouldOverrideWithTLSTransport(0); }
  // True selects the TLS 1.3 transport, false the gRPC one. Fixed at the
  // first call.
  static bool ShouldUseFizzForTLSTransport();
  // 0 when TLS is off for the port or the table has no row for it.
  static uint16_t GetGrpcPort(uint16_t port);
  static uint16_t GetFizzPort(uint16_t port);

  // What the marker files decided, for diagnostic pages.
  static std::string DecisionSummary();

  static constexpr char kNoFizzMarkerPath[] = "/home/velantra/data/kavix/nofizz";

  // Tests only: forget the marker decisions (and use 'no_fizz_path' for the
  // no-fizz marker when not empty).
  static void ResetForTesting(const std::string& no_fizz_path = std::string());
};

// The marker file's content as read; public for the fuzz target.
struct TLSOverrideMarker {
  enum class State { kAbsent, kUnparsable, kNotObject, kObject };
  State state = State::kAbsent;
  bool global_enabled = false;
  std::vector<std::string> disabled_ports;

  // Parses 'text' as the marker's JSON; 'path' names it in the logs.
  static TLSOverrideMarker Parse(const std::string& text, const std::string& path);
  // The answer for 'port' (0: TLS at all).
  bool Enabled(uint16_t port) const;
};

}  // namespace velantra::net
