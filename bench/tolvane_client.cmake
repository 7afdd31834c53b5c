velantra_benchmark(tolvane_client_bench SOURCES tolvane_client_bench.cc
  DEPS tolvane_client tolvane_client_ops tolvane_base_testing open_util_net dep::gflags dep::glog)
