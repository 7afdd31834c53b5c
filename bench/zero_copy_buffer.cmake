velantra_benchmark(zero_copy_buffer_bench SOURCES zero_copy_buffer_bench.cc
  DEPS open_util_base dep::zlib dep::zstd dep::lz4 dep::snappy)
