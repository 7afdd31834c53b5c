velantra_benchmark(rest_api_bench SOURCES rest_api_bench.cc
  DEPS kavix_cloud_connectors_azure dep::jsoncpp)
