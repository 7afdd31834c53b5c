# The reachability wait measured by bench/reachability_nc.sh (a program, not
# a Google Benchmark binary).
velantra_program(reachability_bench SOURCES reachability_bench.cc DEPS util_utils_misc)
set_target_properties(reachability_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
