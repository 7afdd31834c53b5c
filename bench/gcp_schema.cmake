# GCP replies read into the REST schema beside jsoncpp and jq
# (bench/gcp_schema_bench.cc).
velantra_benchmark(gcp_schema_bench SOURCES gcp_schema_bench.cc
  DEPS kavix_cloud_connectors_gcp dep::jsoncpp)
