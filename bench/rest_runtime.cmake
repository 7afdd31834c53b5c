# The REST runtime: request build and reply decode over an in-process
# transport, a 1,000-job list decode, and one HTTPS round trip beside plain
# libcurl.
velantra_benchmark(rest_runtime_bench SOURCES rest_runtime_bench.cc
  DEPS qa_lib_swaggerConnector_client qa_lib_restRuntime_testing qa_lib_swaggerConnector_models_testing dep::curl
       dep::gflags)
