velantra_fuzz_target(cli_output_fuzz SOURCES cli_output_fuzz.cc DEPS kavix_cloud_azure_go)
velantra_fuzz_target(secondary_log_line_fuzz SOURCES secondary_log_line_fuzz.cc
                     DEPS util_utils_context_logger)
velantra_fuzz_target(sshd_config_fuzz SOURCES sshd_config_fuzz.cc DEPS util_utils_net)
velantra_fuzz_target(duration_fuzz SOURCES duration_fuzz.cc DEPS util_utils)
