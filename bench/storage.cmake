velantra_benchmark(wal_bench SOURCES wal_bench.cc DEPS open_util_storage dep::jsoncpp)
