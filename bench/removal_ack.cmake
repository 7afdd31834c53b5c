velantra_benchmark(removal_ack_bench SOURCES removal_ack_bench.cc
  DEPS tolvane_server tolvane_server_tasks tolvane_client tolvane_base_testing configs
       open_util_storage open_util_thread open_util_base dep::gflags dep::glog)
