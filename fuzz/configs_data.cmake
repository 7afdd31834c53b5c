velantra_fuzz_target(status_records_fuzz SOURCES status_records_fuzz.cc
                     DEPS kavix_server_common ivra_server_utils)
velantra_fuzz_target(cluster_config_wrapper_fuzz SOURCES cluster_config_wrapper_fuzz.cc DEPS configs_data)
velantra_fuzz_target(subnet_converter_fuzz SOURCES subnet_converter_fuzz.cc DEPS configs_converters)
