velantra_benchmark(tolvane_grpc_bench SOURCES tolvane_grpc_bench.cc
  DEPS tolvane_base open_util_net open_util_storage dep::grpc++)
