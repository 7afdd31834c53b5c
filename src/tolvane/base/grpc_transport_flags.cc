// Flags of the ProtoRPC-over-gRPC transports. The RPC layer's own gRPC
// transports read the same names; only one definition may be linked.
#include <gflags/gflags.h>

DEFINE_string(protorpc_over_grpc_cn_mismatch_errors, "is not in peer certificate,",
              "Comma-separated fragments of gRPC error details that mean a certificate "
              "common-name mismatch during a TLS connect.");
DEFINE_string(protorpc_over_grpc_handshake_failed_errors,
              "Handshake failed,Handshake read failed,security_handshaker.cc,",
              "Comma-separated fragments of gRPC error details that mean a failed TLS "
              "handshake.");
DEFINE_bool(protorpc_over_grpc_drop_timed_out_requests, false,
            "Answer calls whose deadline has already passed without handling them. Saves "
            "work on the server but breaks calls when client and server clocks differ.");
