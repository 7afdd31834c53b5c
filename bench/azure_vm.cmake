velantra_benchmark(azure_vm_bench SOURCES azure_vm_bench.cc
  DEPS kavix_cloud_connectors_azure kavix_cloud_connectors_azure_ops
       kavix_cloud_connectors_azure_testing dep::jsoncpp)
