velantra_benchmark(configs_data_bench SOURCES configs_data_bench.cc
  DEPS kavix_server_common configs_data configs dep::protobuf dep::jsoncpp dep::gflags dep::glog)
