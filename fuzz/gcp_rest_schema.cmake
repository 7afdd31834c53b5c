# GCP REST schema: reply bodies read into every schema message.
velantra_fuzz_target(gcp_rest_schema_fuzz SOURCES gcp_rest_schema_fuzz.cc
  DEPS kavix_cloud_connectors_gcp)
