# GCP mutation operations: the project and instance ssh-keys editors, the cloud-function trigger's
# host check and answer reader, and the cloud-function path builder.
velantra_fuzz_target(gcp_mutation_fuzz SOURCES gcp_mutation_fuzz.cc
  DEPS kavix_cloud_connectors_gcp_ops kavix_cloud_connectors_gcp)
