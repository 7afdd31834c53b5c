velantra_benchmark(address_manager_bench SOURCES address_manager_bench.cc
  DEPS tolvane_server_address_manager configs open_util_storage open_util_net open_util_thread
       open_util_base dep::gflags dep::glog)
