# GCP VM management operations: the listing filter of a name prefix and the
# anchored matcher of a cluster's node names, the highest node number read
# from them.
velantra_fuzz_target(gcp_vm_ops_fuzz SOURCES gcp_vm_ops_fuzz.cc
  DEPS kavix_cloud_connectors_gcp_ops kavix_cloud_connectors_gcp)
