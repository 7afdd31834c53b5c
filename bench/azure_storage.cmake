velantra_benchmark(azure_storage_bench SOURCES azure_storage_bench.cc
  DEPS kavix_cloud_connectors_azure kavix_cloud_connectors_azure_ops
       kavix_cloud_connectors_azure_testing marvend_vault_util dep::curl dep::crypto dep::ssl)
