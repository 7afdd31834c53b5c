# GCP storage upload: one small file through UploadFileToStorageOp and the
# storage tool's stand-in, beside a bare `bash -c true` start and beside the
# same command started directly (bench/gcp_upload_bench.cc).
velantra_benchmark(gcp_upload_bench SOURCES gcp_upload_bench.cc
  DEPS kavix_cloud_connectors_gcp kavix_cloud_connectors_gcp_ops kavix_cloud_connectors_gcp_testing)
add_dependencies(gcp_upload_bench gsutil_stand_in)
target_compile_definitions(gcp_upload_bench PRIVATE
                           GSUTIL_STAND_IN="$<TARGET_FILE:gsutil_stand_in>")
