# GCP mutations: the ssh-keys merge at 1k, 10k and 100k lines beside awk
# doing the same removal (bench/gcp_mutation_bench.cc).
velantra_benchmark(gcp_mutation_bench SOURCES gcp_mutation_bench.cc
  DEPS kavix_cloud_connectors_gcp_ops kavix_cloud_connectors_gcp)
