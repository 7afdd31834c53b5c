velantra_benchmark(tolvane_stub_bench SOURCES tolvane_stub_bench.cc
  DEPS tolvane_server_stub tolvane_base open_util_misc open_util_net open_util_storage dep::grpc++)
