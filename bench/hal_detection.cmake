if(TARGET util_utils_testing)
  velantra_benchmark(hal_detection_bench SOURCES hal_detection_bench.cc
                     DEPS util_hal util_utils_testing)
  target_compile_definitions(hal_detection_bench PRIVATE
                             UTILS_TESTDATA="${CMAKE_SOURCE_DIR}/src/util/utils/testdata")
endif()
