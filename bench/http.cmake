# The HTTP server measured by bench/http_wrk.sh (a program, not a Google
# Benchmark binary).
velantra_program(http_bench_server SOURCES http_bench_server.cc DEPS open_util_net open_util_thread)
set_target_properties(http_bench_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
