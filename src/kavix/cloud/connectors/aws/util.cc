#include "kavix/cloud/connectors/aws/util.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/scaled_wait.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::aws {

namespace {

const char kEBSVolumeTypesFlagDelimiter[] = ",";

const char kAvailable[] = "available";
const char kBackingUp[] = "backing-up";
const char kBackTracking[] = "backtracking";
const char kConfiguringEnhancedMonitoring[] = "configuring-enhanced-monitoring";
const char kConfiguringIamDatabaseAuth[] = "configuring-iam-database-auth";
const char kConfiguringLogExports[] = "configuring-log-exports";
const char kConvertingToVpc[] = "converting-to-vpc";
const char kCreating[] = "creating";
const char kDeleting[] = "deleting";
const char kMigrating[] = "migrating";
const char kModifying[] = "modifying";
const char kMovingToVpc[] = "moving-to-vpc";
const char kPromoting[] = "promoting";
const char kRebooting[] = "rebooting";
const char kStarting[] = "starting";
const char kStorageOptimization[] = "storage-optimization";
const char kUpdateIamDbAuth[] = "update-iam-db-auth";
const char kUpgrading[] = "upgrading";

bool ListedIn(const std::string& list, const std::string& volume_type) {
  for (const std::string& piece : Split(list, kEBSVolumeTypesFlagDelimiter, true, true)) {
    if (piece == volume_type) return true;
  }
  return false;
}

bool OneOf(const std::string& status, std::initializer_list<std::string_view> texts) {
  return std::find(texts.begin(), texts.end(), status) != texts.end();
}

}  // namespace

bool IsProvisionedIOPSVolumeType(const std::string& volume_type) {
  return ListedIn(FLAGS_aws_ebs_provisioned_iops_volume_types, volume_type);
}

bool IsProvisionedThroughputVolumeType(const std::string& volume_type) {
  return ListedIn(FLAGS_aws_ebs_provisioned_throughput_volume_types, volume_type);
}

bool IsAWSReservedTag(const std::string& key) {
  const bool reserved = HasPrefix(key, "aws:");
  if (reserved) VLOG(2) << "Skipping reserved aws tag with key: " << key;
  return reserved;
}

void RemoveAWSReservedTags(AwsConnectorInterface::BlockDeviceMapping& mapping) {
  std::vector<AwsConnectorInterface::Tag> kept;
  for (const AwsConnectorInterface::Tag& tag : mapping.tags) {
    if (!IsAWSReservedTag(tag.key)) kept.push_back(tag);
  }
  mapping.tags = std::move(kept);
}

void RemoveAWSReservedTags(std::vector<AwsConnectorInterface::BlockDeviceMapping>& mappings) {
  for (AwsConnectorInterface::BlockDeviceMapping& mapping : mappings) {
    RemoveAWSReservedTags(mapping);
  }
}

bool IsBootUefiPreferred(Aws::EC2::Model::BootModeValues boot_mode) {
  return Aws::EC2::Model::BootModeValuesMapper::GetNameForBootModeValues(boot_mode) ==
         "uefi-preferred";
}

std::shared_ptr<ZeroCopyBuffer> ReadFileContent(std::string file_path) {
  const int fd = open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
  PCHECK(fd >= 0) << file_path;
  auto zcbuf = std::make_shared<ZeroCopyBuffer>();
  const off_t file_size = lseek(fd, 0, SEEK_END);
  PCHECK(file_size >= 0) << file_path;
  PCHECK(lseek(fd, 0, SEEK_SET) == 0) << file_path;
  PCHECK(zcbuf->ReadFromDescriptor(fd, file_size)) << file_path;
  close(fd);
  return zcbuf;
}

bool IsDBInstanceCreationInProgress(const std::string& status) {
  return OneOf(status, {kCreating, kBackingUp, kModifying, kRebooting});
}

bool IsDBInstanceBeingDeleted(const std::string& status) { return status == kDeleting; }

bool IsDBInstanceInInvalidState(const std::string& status) {
  return !OneOf(status, {kAvailable, kBackingUp, kConfiguringEnhancedMonitoring,
                         kConfiguringIamDatabaseAuth, kConfiguringLogExports, kConvertingToVpc,
                         kModifying, kMovingToVpc, kRebooting, kStarting, kStorageOptimization,
                         kUpgrading});
}

bool IsDBClusterInInvalidState(const std::string& status) {
  return !OneOf(status, {kAvailable, kBackingUp, kBackTracking, kMigrating, kModifying,
                         kPromoting, kStarting, kStorageOptimization, kUpdateIamDbAuth,
                         kUpgrading});
}

int ScaledWaitMsecs(int64_t msecs) {
  return cloud::ScaledWaitMsecs(msecs, FLAGS_kavix_aws_connector_wait_scale);
}

}  // namespace velantra::kavix::cloud::aws
