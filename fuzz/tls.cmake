# TLS and gRPC transports: frames, marker files, PEM texts, gRPC peer texts.
velantra_fuzz_target(fizz_frame_fuzz SOURCES fizz_frame_fuzz.cc DEPS open_util_net)
velantra_fuzz_target(tls_marker_fuzz SOURCES tls_marker_fuzz.cc DEPS open_util_net)
velantra_fuzz_target(tls_pem_fuzz SOURCES tls_pem_fuzz.cc DEPS open_util_net)
velantra_fuzz_target(grpc_peer_fuzz SOURCES grpc_peer_fuzz.cc DEPS open_util_net)
