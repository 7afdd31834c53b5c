velantra_benchmark(azure_lifecycle_bench SOURCES azure_lifecycle_bench.cc
  DEPS kavix_cloud_connectors_azure kavix_cloud_connectors_azure_ops
       kavix_cloud_connectors_azure_testing)
