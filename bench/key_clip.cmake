velantra_benchmark(key_clip_bench SOURCES key_clip_bench.cc
  DEPS tolvane_server configs ivra_base open_util_base dep::gflags dep::glog)
