# Cluster creation: address prefixes, key server ids, NIC and network replies.
velantra_fuzz_target(azure_cluster_reply_fuzz SOURCES azure_cluster_reply_fuzz.cc
  DEPS kavix_cloud_connectors_azure_ops)
