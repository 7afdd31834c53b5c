# TLS 1.3 and gRPC tunnel transports.
velantra_benchmark(tls_bench SOURCES tls_bench.cc
  DEPS open_util_net util_misc_cert open_util_qa dep::grpc++)
