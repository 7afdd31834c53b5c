// Flags of the hardware layer.
#pragma once

#include <gflags/gflags.h>

DECLARE_bool(debug_mode);
DECLARE_string(database_dir);
DECLARE_string(config_dir);
DECLARE_string(platform_gflags_dir);
DECLARE_string(platform_gflags_file);
DECLARE_bool(enable_disk_tier_ve);
DECLARE_int64(max_hdd_ssd_ratio_ve);
DECLARE_bool(skip_strong_ipmi_password_check);
DECLARE_bool(disable_avahi);
DECLARE_string(default_ipmi_lan_channel);
DECLARE_string(default_grub_config_file_name);
DECLARE_bool(generic_product_model_test_mode);
DECLARE_bool(gflags_custom_services_gflags_disable);
DECLARE_bool(gflags_default_services_gflags_disable);
DECLARE_uint64(default_app_node_minimum_system_disk_size_in_byte);
DECLARE_int32(default_app_node_minimum_cpu_core_count);
DECLARE_int32(default_app_node_minimum_memory_size_in_gb);
// Defined beside their readers.
DECLARE_string(mock_product_model_id);
DECLARE_int64(max_cfg_size_mb);
