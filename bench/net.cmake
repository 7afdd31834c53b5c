velantra_benchmark(net_bench SOURCES net_bench.cc DEPS open_util_net)
