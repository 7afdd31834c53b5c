// Platform firmware through the PICMG HPM.1 commands of ipmitool, the
// BMC's temporary user for the upload, and the IPMB-0 address.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "util/ipmiutils/ipmitool_remote.h"
#include "util/utils/firmware_info.h"

namespace velantra::ipmiutils {

// Components of "hpm check"; an empty list when it fails or a component
// line is not a table row.
utils::PlatformFirmwareInfo GetPlatformFirmwareInfoFromIpmi();
// (needUpgrade, needColdReset) of an image.
std::pair<bool, bool> CheckFirmwareForUpgradeViaIpmi(const std::string& file_path);
std::pair<std::string, Err> CheckFirmwareViaIpmi();
std::pair<std::string, Err> ActivateFirmwareViaIpmi();

// The parsers of "hpm check" output (exposed for tests and fuzzing).
std::pair<utils::PlatformFirmwareInfo, Err> ParseHpmComponents(const std::string& output);
std::pair<std::pair<bool, bool>, Err> ParseHpmUpgradeMarks(const std::string& output);

// The BMC's temporary user name and password (two empty texts on failure;
// every reply's token count and hexadecimal form are checked first).
std::pair<std::string, std::string> CreateDynamicIpmiCredential();
// Decodes data tokens 3 to 3 + count - 1 of a raw reply (header bytes
// first), refusing a short reply or a token that is not a hex byte.
std::pair<std::string, Err> DecodeCredentialPart(const std::string& reply, size_t count);
// A remote frame for the BMC of LAN channel `channel` with the temporary
// user, when it answers.
std::pair<std::optional<RemoteIpmi>, Err> CreateDynamicRemoteIpmi(int64_t channel);
// "IPMB-0 Address" of "picmg addrinfo", "0x00" when none is given.
std::pair<std::string, Err> GetIpmb0Address();
std::string ParseIpmb0Address(const std::string& output);

}  // namespace velantra::ipmiutils
