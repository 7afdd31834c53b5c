// Process-wide answers on how services secure their traffic. Each answer is
// read once per process, on first use.

#ifndef OPEN_UTIL_BASE_SECURITY_UTIL_H_
#define OPEN_UTIL_BASE_SECURITY_UTIL_H_

namespace velantra {

class SecurityUtil {
 public:
  static constexpr char kFipsEnabledFilepath[] = "/proc/sys/crypto/fips_enabled";
  // Its presence switches internode encryption on; its directory must be
  // writable only by the service.
  static constexpr char kInternodeEncryptionEnabledFilepath[] =
      "/home/velantra/data/kavix/protorpc_encryption_enabled";

  // True when the host kernel runs in FIPS mode.
  static bool IsDodinModeEnabled();
  // True when the internode-encryption marker exists.
  static bool IsInternodeEncryptionFeatureEnabled();
  // FIPS mode, or else internode encryption.
  static bool IsProtoRpcEncryptionEnabled();

  // The uncached checks behind the first two, on a given path.
  static bool ReadFipsEnabled(const char* path);
  static bool PathExists(const char* path);
};

}  // namespace velantra

#endif  // OPEN_UTIL_BASE_SECURITY_UTIL_H_
