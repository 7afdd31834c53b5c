velantra_benchmark(azure_bench SOURCES azure_bench.cc
  DEPS kavix_cloud_connectors_azure kavix_cloud_connectors_azure_testing marvend_vault_util
       dep::curl dep::crypto dep::ssl)
