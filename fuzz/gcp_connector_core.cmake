# GCP connector core: the token reply, the zone-operation status, the error
# body tests, the prefix range and base-name helpers.
velantra_fuzz_target(gcp_connector_core_fuzz SOURCES gcp_connector_core_fuzz.cc
  DEPS kavix_cloud_connectors_gcp_ops kavix_cloud_connectors_gcp)
