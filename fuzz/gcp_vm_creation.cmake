# GCP VM creation: the operation-id reader of an insert's selfLink, and the
# restored VM's body over arbitrary disk lists (one boot disk, sent first).
velantra_fuzz_target(gcp_vm_creation_fuzz SOURCES gcp_vm_creation_fuzz.cc
  DEPS kavix_cloud_connectors_gcp_ops kavix_cloud_connectors_gcp)
