velantra_benchmark(sunrpc_bench SOURCES sunrpc_bench.cc DEPS open_util_net dep::tirpc)
