#pragma once

// EC2 model types of the AWS client layer that the connector core reads,
// as plain values, with the client layer's names.

#include <string>

namespace Aws::EC2::Model {

enum class BootModeValues { NOT_SET, legacy_bios, uefi, uefi_preferred };

namespace BootModeValuesMapper {

// EC2's wire name of the mode; NOT_SET and unknown values have none.
inline std::string GetNameForBootModeValues(BootModeValues value) {
  switch (value) {
    case BootModeValues::legacy_bios:
      return "legacy-bios";
    case BootModeValues::uefi:
      return "uefi";
    case BootModeValues::uefi_preferred:
      return "uefi-preferred";
    case BootModeValues::NOT_SET:
      break;
  }
  return "";
}

inline BootModeValues GetBootModeValuesForName(const std::string& name) {
  if (name == "legacy-bios") return BootModeValues::legacy_bios;
  if (name == "uefi") return BootModeValues::uefi;
  if (name == "uefi-preferred") return BootModeValues::uefi_preferred;
  return BootModeValues::NOT_SET;
}

}  // namespace BootModeValuesMapper

}  // namespace Aws::EC2::Model
