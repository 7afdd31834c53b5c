#include "util/hal/hal_flags.h"

DEFINE_bool(debug_mode, false, "Debug mode or not.");
DEFINE_string(database_dir, "/home/velantra/data/kavix",
              "Options for specifying top directory for product model DB.");
DEFINE_string(config_dir, "/home/velantra/software/trevo/conf",
              "Options for specifying top directory for configuration file.");
DEFINE_string(platform_gflags_dir, "/home/velantra/bin",
              "Options for specifying top directory for gflag platform defaults file.");
DEFINE_string(platform_gflags_file, "platform_gflags.proto.txt",
              "Option for overriding platfom gflag filename.");
DEFINE_bool(enable_disk_tier_ve, true,
            "Enables explicit disk-tier selection and validation logic for Dezozoz Idizave, "
            "VM-Robo platform");
DEFINE_int64(max_hdd_ssd_ratio_ve, 21,
             "maximum allowed ratio of data tier disks to metadata tier disk sizes");
DEFINE_bool(skip_strong_ipmi_password_check, false, "If true, skips strong IPMI password check");
DEFINE_bool(disable_avahi, false, "Disable Avahi.");
DEFINE_string(default_ipmi_lan_channel, "", "Default IPMI lan channel.");
DEFINE_string(default_grub_config_file_name, "", "Default grub config file name.");
DEFINE_bool(generic_product_model_test_mode, false, "Generic product model test mode.");
DEFINE_bool(gflags_custom_services_gflags_disable, false,
            "Gflag to specify if custom service gflags from cached services_gflags file should be "
            "applied.");
DEFINE_bool(gflags_default_services_gflags_disable, false,
            "Gflag to specify if default service gflags from platform gflags file should be "
            "applied.");
DEFINE_uint64(default_app_node_minimum_system_disk_size_in_byte, 240057409536,
              "Default minimum system disk size required for AppNode.");
DEFINE_int32(default_app_node_minimum_cpu_core_count, 32,
             "Default minimum total CPU core count required for AppNode.");
DEFINE_int32(default_app_node_minimum_memory_size_in_gb, 128,
             "Default minimum total memory size required for AppNode.");
