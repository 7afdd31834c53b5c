// The management service's entity kinds, message bundle and shared error
// values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "util/utils/err.h"

namespace velantra::ivra::server::common {

enum EntityType : int64_t {
  KClusterPartition = 0,
  KViewPool = 1,
  KView = 2,
  KViewAlias = 3,
  KNode = 4,
  KDisk = 5,
  KCluster = 6,
  KVlan = 7,
  KUser = 8,
  KApiKey = 9,
  KChassis = 10,
  KSslCertificate = 11,
  KBackupJob = 12,
  KBackupJobRunProgress = 13,
  KBackupJobRunStats = 14,
  KBackupJobRunMessage = 15,
  KBackupSource = 16,
  kTestConnection = 17,
  KRestoreTask = 18,
  KSmtpServer = 19,
  KEncryptionKey = 20,
  KTemplate = 21,
  KAlert = 22,
  KResolution = 23,
  KAlertNotificationRule = 24,
  KVault = 25,
  KRemoteCluster = 26,
  KActiveDirectory = 27,
  KKerberosProvider = 28,
  KLdapProvider = 29,
  KAntivirusServiceGroup = 30,
  KInfectedFile = 31,
  KPreferredDomainController = 32,
  KGroup = 33,
  KRole = 34,
  KProtectionJobRun = 35,
  KSearchJob = 36,
  KPhysicalAgent = 37,
  KCloneTask = 38,
  KCloneRefreshTask = 39,
  KRecoverTask = 40,
  KNetwork = 41,
  KInterface = 42,
  KNetworkInterfaceGroup = 43,
  KScheduler = 44,
  KProxyServer = 45,
  KStaticRoute = 46,
  KIp = 47,
  KQoS = 48,
  KKmsConfiguration = 49,
  KQuassel = 50,
  KTenant = 51,
  KIdpConfiguration = 52,
  KApp = 53,
  KTarquelEvent = 54,
  KProtectedObject = 55,
  KClusterServices = 56,
  KAccessToken = 57,
  KSnmpConfig = 58,
  KIoTier = 59,
  KServiceFlag = 60,
  KSupportServer = 61,
  KCsr = 62,
  KKeystone = 63,
  KSwiftRoles = 64,
  KTags = 65,
  KNis = 66,
  KSnapshot = 67,
  KSnapshotVolume = 68,
  KQuimbel = 69,
  KRemoteDisk = 70,
  KDataTieringAnalysisGroup = 71,
  KDataTieringDowntierTask = 72,
  KDataTieringUptierTask = 73,
  KFailoverTask = 74,
  KDrevanTenantCertificate = 75,
  KCloudDataplaneInfo = 76,
  KStrelonConnection = 77,
  KSorvikConnection = 78,
  KStrelonConnector = 79,
  KSorvikConnector = 80,
  KNodeGroup = 81,
  KObjectProtection = 82,
  KPatch = 83,
  KHotfix = 84,
  KTrustedCA = 85,
  KAMQPTargetConfiguration = 86,
  KIsDrevan = 87,
  KClusterUiConfig = 88,
  KUserUiConfig = 89,
  KNisNetgroup = 90,
  KBulletinOperation = 91,
  KUDAConnectorConfig = 92,
  KAzureApplication = 93,
  KMsftDeviceCode = 94,
  KMsftAccessToken = 95,
  KQuorumGroup = 96,
  KQuorumApplication = 97,
  KMfaStatus = 98,
  KHostMapping = 99,
  KFirewallSetting = 100,
  KVelantraCaNewCert = 101,
  KVelantraCaSignCsr = 102,
  KVelantraCaCsr = 103,
  InvalidEntity = 104,
};

// The display name; values outside 0..103 give "Undefined entity type: N".
std::pair<std::string, utils::Err> String(EntityType type);
// Every display name, sorted byte-wise.
const std::vector<std::string>& EntityList();

enum OpErrorCode : int64_t {
  KNoError = 0, KTimedoutError = 1, KInvalidInput = 2, KClusterConfigServiceError = 3,
  KStatsServiceError = 4, KUsersServiceError = 5, KIvraProxyError = 6, KValidationError = 7,
  KDuplicateError = 8, KEntityNotExistsError = 9, KPrivilegeError = 10, KQueryParamParseError = 11,
  KPathParamParseError = 12, KInternalError = 13, KNotFound = 14, KStatusUnauthorized = 15,
  KInvalidCertificate = 16, KInvalidAuthType = 17, KTenantsServiceError = 18,
  KSalesforceServiceError = 19, KTaskInProgressError = 20, KVersionConflictError = 21,
  KNotImplemented = 22, KStaleCookie = 23, KWebSocketUpgradeError = 24, KStaleRecordError = 25,
  KInvalidRequest = 26, KAccepted = 27,
};

enum OutputFormat : int64_t {
  KOutputFormatJSON = 0,
  KOutputFormatCSV = 1,
  KOutputFormatGZIP = 2,
  KOutputFormatHTML = 3,
};

// One shared value, recognised by identity.
const utils::Err& ResourceNotFoundErr();

// An argument of a message format.
using FormatArg = std::variant<int64_t, double, std::string>;

// printf-style formatting that never trusts the format: each conversion
// (flags, width and precision as digits, then one of d i u x X o c e E f g
// G s v q) takes the next argument when its kind fits; a conversion without
// a fitting argument, "*" widths, %n and unknown verbs are copied as text.
std::string SafeFormat(const std::string& format, const std::vector<FormatArg>& args);

class MessageBundle {
 public:
  MessageBundle(std::shared_ptr<const std::unordered_map<std::string, std::string>> messages,
                bool test_mode)
      : message_map_(std::move(messages)), test_mode_(test_mode) {}

  // The message of `code`; a missing code is logged and given back itself.
  std::string GetMessage(const std::string& code) const;
  template <typename... Args>
  std::string Sprint(const std::string& code, const Args&... args) const {
    if (test_mode_) return code;
    return SafeFormat(GetMessage(code), {ToArg(args)...});
  }

 private:
  template <typename T>
  static FormatArg ToArg(const T& v) {
    if constexpr (std::is_integral_v<T>) {
      return static_cast<int64_t>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
      return static_cast<double>(v);
    } else {
      return std::string(v);
    }
  }
  std::shared_ptr<const std::unordered_map<std::string, std::string>> message_map_;
  bool test_mode_;
};

// Bundles by name; empty at start, filled by whoever loads them (under its
// own lock).
std::unordered_map<std::string, MessageBundle>& MessageBundleCache();

}  // namespace velantra::ivra::server::common
