# GCP connector core: JWT signatures beside OpenSSL's own signing of the
# same input, and concurrent GETs through one context beside curl --parallel.
velantra_benchmark(gcp_core_bench SOURCES gcp_core_bench.cc
  DEPS kavix_cloud_connectors_gcp kavix_cloud_connectors_gcp_ops kavix_cloud_connectors_gcp_testing
       dep::crypto dep::ssl)
