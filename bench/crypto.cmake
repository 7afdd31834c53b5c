velantra_benchmark(crypto_bench SOURCES crypto_bench.cc DEPS open_util_base dep::zlib dep::crypto)
velantra_benchmark(crc32c_bench SOURCES crc32c_bench.cc DEPS open_util_base)
