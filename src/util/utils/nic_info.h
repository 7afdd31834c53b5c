// The node's network cards as the hardware lister reports them.
#pragma once

#include <string>
#include <vector>

namespace velantra::utils {

struct Nic {
  std::string Name;
  std::string Type;  // "1GbE" ... "100GbE" or "Unknown NIC"
  std::string BusInfo;
  std::string SlotBusInfo;
  int PortNumber = 0;
  std::string Description;
  std::string Vendor;
  std::string Model;
  std::string Serial;
  std::string Firmware;
  std::string Speed;
};

struct NicInfo {
  int NumOfNic = 0;
  std::vector<Nic> NicList;
};

// The cards of the lister's report with a logical name, in report order
// (exposed for tests and fuzzing).
std::vector<Nic> ParseLshwNetwork(const std::string& report);

// The cards that are neither virtual nor on USB.
NicInfo GetPhysicalNicInfo();
NicInfo GetUsbNicInfo();
// The permanent address of the interface's parent ("eth0" for "eth0.10"),
// the sysfs address when that is all zeros, "XX:XX:XX:XX:XX:XX" when unknown.
std::string GetMacAddress(const std::string& interface);

}  // namespace velantra::utils
