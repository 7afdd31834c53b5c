# The reachability wait measured by bench/reachability_nc.sh (a program, not
# a Google Benchmark binary).
velantra_program(reachability_bench SOURCES reachability_bench.cc DEPS util_utils_misc)
set_target_properties(reachability_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# The SSH fan-out measured by bench/ssh_fanout_pssh.sh.
velantra_program(ssh_fanout_bench SOURCES ssh_fanout_bench.cc DEPS util_utils_net)
set_target_properties(ssh_fanout_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
