// Queries and setters of the record's bulletin.
#include "configs/data/sections.h"
#include "util/utils/checks.h"

namespace velantra::configs::data {
namespace {

const ClusterConfigProto::Bulletin& Require(const ClusterConfigProto::Bulletin* proto) {
  utils::CheckTrue(proto != nullptr, "Bulletin proto is nil");
  return *proto;
}

const ClusterConfigProto::Bulletin& OrEmpty(const ClusterConfigProto::Bulletin* proto) {
  return proto ? *proto : ClusterConfigProto::Bulletin::default_instance();
}

}  // namespace

ClusterConfigProto::Bulletin::Operation BulletinBoard::GetCurrentOp() const {
  return Require(proto_).current_operation();
}

bool BulletinBoard::IsClusterStopped() const { return Require(proto_).service_state().stop_cluster(); }

std::string BulletinBoard::GetTargetSoftwareVersion() const {
  return OrEmpty(proto_).cluster_target_software_version();
}
int64_t BulletinBoard::GetTargetBaseOsVersion() const { return OrEmpty(proto_).cluster_target_base_os_version(); }
std::string BulletinBoard::GetSoftwarePackageUrl() const { return OrEmpty(proto_).software_package_url(); }
std::string BulletinBoard::GetSoftwarePackageChecksum() const {
  return OrEmpty(proto_).software_package_checksum();
}
int64_t BulletinBoard::GetOperationStartTimeSecs() const { return OrEmpty(proto_).operation_start_time_secs(); }

void BulletinBoard::ResetCurrentOp() {
  Require(proto_);
  proto_->set_current_operation(ClusterConfigProto::Bulletin::kNone);
  proto_->clear_operation_start_time_secs();
  proto_->mutable_service_state()->set_ignore_dependent_services(false);
}

void BulletinBoard::SetTargetSoftwareVersion(const std::string& version) {
  Require(proto_);
  proto_->set_cluster_target_software_version(version);
  proto_->set_cluster_target_base_os_version(proto_->cluster_target_base_os_version() + 1);
}

void BulletinBoard::ResetTargetSoftwareVersion(const std::string& version, int64_t base_os_version) {
  Require(proto_);
  proto_->set_cluster_target_software_version(version);
  proto_->set_cluster_target_base_os_version(base_os_version);
}

void BulletinBoard::SetUpgradeCancelRequestFlag(bool flag) {
  Require(proto_);
  proto_->set_is_upgrade_cancel_requested(flag);
}

}  // namespace velantra::configs::data
