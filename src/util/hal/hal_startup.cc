#include "util/hal/hal_startup.h"

#include <utility>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/stubs/common.h>

#include "configs/cluster_config.pb.h"
#include "configs/node_config.pb.h"
#include "kavix/base/services_gflags.pb.h"
#include "kavix/ulvane/base/ulvane.pb.h"
#include "util/hal/chassis_models.h"
#include "util/hal/compat_matrix.h"
#include "util/hal/hal_flags.h"
#include "util/hal/memory_limit.h"
#include "util/hal/partition_schemes.h"
#include "util/hal/product_models.h"
#include "util/hal/release_versions.h"
#include "util/hal/upgrade_compat.h"
#include "util/utils/err.h"

namespace velantra::hal {

void StartupMarker::Request(const std::function<void()>& steps) {
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    if (state_ == State::kDone) return;
    if (state_ == State::kStarting && owner_ == std::this_thread::get_id()) {
      // Nothing can finish a start-up that waits on itself, and a caller
      // catching a stop would leave the marker stuck; end the process.
      LOG(FATAL) << "Start-up of " << name_ << " re-entered itself";
    }
  }
  std::lock_guard<std::mutex> run(run_mu_);
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    if (state_ == State::kDone) return;  // another thread finished it meanwhile
    state_ = State::kStarting;
    owner_ = std::this_thread::get_id();
  }
  steps();
  std::lock_guard<std::mutex> lock(state_mu_);
  state_ = State::kDone;
  owner_ = {};
}

StartupMarker::State StartupMarker::state() const {
  std::lock_guard<std::mutex> lock(state_mu_);
  return state_;
}

namespace {

StartupMarker& Marker() {
  static auto* marker = new StartupMarker("the hardware layer");
  return *marker;
}

std::vector<std::string>& Trace() {
  static auto* trace = new std::vector<std::string>;
  return *trace;
}

// Schema files are started by building their descriptors, which also
// registers their enum tables with the runtime.
template <typename Message>
void StartSchema(const char* name) {
  Message::descriptor();
  Trace().push_back(name);
}

void StartDependencies() {
  GOOGLE_PROTOBUF_VERIFY_VERSION;
  Trace().push_back("protobuf");
  StartSchema<kavix::ulvane::CompatibilityProto>("ulvane");
  StartSchema<configs::ClusterConfigProto>("cluster_config");
  StartSchema<configs::NodeConfigProto>("node_config");
  StartSchema<kavix::base::ServicesGflagsProto>("services_gflags");
}

// Each accessor builds its table on first use; asking them here keeps that
// cost out of the first caller and brings a faulty built-in table to light.
void BuildTables() {
  (void)kAllChassisModelInfoDefs.size();
  (void)KProductModelDB.ProductModelVec.size();
  (void)AllDiskPartitionSchemes();
  (void)AllPartitionSchemesDefs();
  (void)kBuiltInConfigMap.size();
  (void)kAllVersionStrings.size();
  (void)AllUpgradeCompatibilities();
  (void)AllHardwareCompatibilities();
  (void)KSorvikExclusiveServiceNamesMap.size();
  Trace().push_back("tables");
}

void IndexChassis() {
  CheckAndIndexChassisModels(kAllChassisModelInfoDefs, KChassisModelInfoDefMap);
  Trace().push_back("chassis_index");
}

// The flags are defined beside their readers. Naming each flag's variable
// here links its defining file into every program that starts the layer
// (a static library would otherwise leave out a file nothing else uses, and
// its flag with it); the registry must hold that very variable.
void CheckFlags() {
  const std::pair<const char*, const void*> kFlags[] = {
      {"debug_mode", &FLAGS_debug_mode},
      {"database_dir", &FLAGS_database_dir},
      {"config_dir", &FLAGS_config_dir},
      {"platform_gflags_dir", &FLAGS_platform_gflags_dir},
      {"platform_gflags_file", &FLAGS_platform_gflags_file},
      {"enable_disk_tier_ve", &FLAGS_enable_disk_tier_ve},
      {"max_hdd_ssd_ratio_ve", &FLAGS_max_hdd_ssd_ratio_ve},
      {"skip_strong_ipmi_password_check", &FLAGS_skip_strong_ipmi_password_check},
      {"max_cfg_size_mb", &FLAGS_max_cfg_size_mb},
      {"disable_avahi", &FLAGS_disable_avahi},
      {"default_ipmi_lan_channel", &FLAGS_default_ipmi_lan_channel},
      {"default_grub_config_file_name", &FLAGS_default_grub_config_file_name},
      {"mock_product_model_id", &FLAGS_mock_product_model_id},
      {"generic_product_model_test_mode", &FLAGS_generic_product_model_test_mode},
      {"default_app_node_minimum_system_disk_size_in_byte",
       &FLAGS_default_app_node_minimum_system_disk_size_in_byte},
      {"default_app_node_minimum_cpu_core_count", &FLAGS_default_app_node_minimum_cpu_core_count},
      {"default_app_node_minimum_memory_size_in_gb",
       &FLAGS_default_app_node_minimum_memory_size_in_gb},
      {"gflags_custom_services_gflags_disable", &FLAGS_gflags_custom_services_gflags_disable},
      {"gflags_default_services_gflags_disable", &FLAGS_gflags_default_services_gflags_disable},
  };
  for (const auto& [name, var] : kFlags) {
    gflags::CommandLineFlagInfo info;
    if (!gflags::GetCommandLineFlagInfo(name, &info) || info.flag_ptr != var) {
      const std::string text = std::string("Hardware layer flag not registered: ") + name;
      LOG(ERROR) << text;
      throw utils::FatalStop(text);
    }
  }
  Trace().push_back("flags");
}

}  // namespace

void InitHal() {
  Marker().Request([] {
    StartDependencies();
    BuildTables();
    IndexChassis();
    CheckFlags();
  });
}

StartupMarker::State HalStartupState() { return Marker().state(); }

const std::vector<std::string>& HalStartupTrace() { return Trace(); }

}  // namespace velantra::hal
