velantra_benchmark(protorpc_bench SOURCES protorpc_bench.cc DEPS open_util_net dep::grpc++)
