if(TARGET util_utils_testing)
  velantra_benchmark(hal_platform_bench SOURCES hal_platform_bench.cc
                     DEPS util_hal util_utils_testing)
  target_compile_definitions(hal_platform_bench PRIVATE
                             HAL_TESTDATA="${CMAKE_SOURCE_DIR}/src/util/hal/testdata")
endif()
