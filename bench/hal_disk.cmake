if(TARGET util_utils_testing)
  velantra_benchmark(hal_disk_bench SOURCES hal_disk_bench.cc
                     DEPS util_hal util_utils_testing)
  target_compile_definitions(hal_disk_bench PRIVATE
                             UTILS_TESTDATA="${CMAKE_SOURCE_DIR}/src/util/utils/testdata")
endif()
velantra_benchmark(hal_fan_bench SOURCES hal_fan_bench.cc
  DEPS util_hal util_ipmiutils util_utils util_misc dep::gflags dep::glog)
if(TARGET util_utils_testing)
  velantra_benchmark(hal_prep_bench SOURCES hal_prep_bench.cc
                     DEPS util_hal util_utils_testing dep::gflags dep::glog)
  target_compile_definitions(hal_prep_bench PRIVATE
                             UTILS_TESTDATA="${CMAKE_SOURCE_DIR}/src/util/utils/testdata")
endif()
