// A BMC reached over the network (IPMI 2.0 RMCP+, "-I lanplus"). Its
// password reaches ipmitool only through a 0600 file of its own per
// command, never on a command line or in a log line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util/ipmiutils/ipmitool_generic.h"
#include "util/ipmiutils/ipmitool_local.h"
#include "util/ipmiutils/ipmitool_sdr.h"

namespace velantra::ipmiutils {

struct RemoteIpmi {
  std::string Ip;
  std::string Username;
  std::string Password;

  // "-I lanplus -H <ip> -N 5 -U <user> -f <file>" and the password file
  // made for it (under the node's temporary directory); the caller removes
  // the file when its command is done. A file that cannot be made is a
  // fatal stop.
  std::pair<std::vector<std::string>, std::string> GetCommonArgs() const;
  const std::string& String() const { return Ip; }
  // "power status" answered.
  std::pair<bool, Err> IsReachable() const;
  // The remote frame: the common arguments and `words`, timed (or not),
  // the password file removed on every way out.
  std::pair<std::string, Err> Run(const std::vector<std::string>& words, bool timed = true) const;

  // Untimed; whatever output came back is parsed, also when the command
  // failed, and returned with the error.
  std::pair<IpmiFruInfo, Err> GetIpmiFruInfo(int64_t id) const;
  std::pair<IpmiLanInfo, Err> GetIpmiLanInfo(int64_t channel) const;  // Channel stays 0
  std::pair<IpmiUserList, Err> GetIpmiUserList(int64_t channel) const;

  // Sensor records of one entity ("sdr entity <id>", timed).
  std::pair<std::vector<IpmiSdrRecord>, Err> GetCpuInfo() const { return SdrEntity(3, "processor"); }
  std::pair<std::vector<IpmiSdrRecord>, Err> GetMotherboardInfo() const {
    return SdrEntity(7, "motherboard");
  }
  std::pair<std::vector<IpmiSdrRecord>, Err> GetMemoryInfo() const { return SdrEntity(8, "DIMM"); }
  std::pair<std::vector<IpmiSdrRecord>, Err> GetPowerSupplyInfo() const {
    return SdrEntity(10, "power supply");
  }
  std::pair<std::vector<IpmiSdrRecord>, Err> GetPowerUnitInfo() const {
    return SdrEntity(19, "power unit");
  }
  std::pair<std::vector<IpmiSdrRecord>, Err> GetFanInfo() const {
    return SdrEntity(29, "fan device");
  }
  std::pair<std::vector<IpmiSdrRecord>, Err> GetDriveInfo() const {
    return SdrEntity(4, "drive backplane");
  }
  std::pair<std::vector<IpmiSdrRecord>, Err> GetPowerManagementInfo() const {
    return SdrEntity(21, "power management");
  }
  // Commands passed through to the BMC; output and error as they came.
  std::pair<std::string, Err> GetChassisStatus() const { return Run({"chassis", "status"}); }
  std::pair<std::string, Err> IdentifyChassisLocation(bool on) const {
    return Run({"chassis", "identify", on ? "force" : "0"});
  }
  std::pair<std::string, Err> SendNmiInterrupt() const { return Run({"chassis", "power", "diag"}); }
  std::pair<std::string, Err> SendRawCommand(const std::vector<std::string>& args) const;
  std::pair<std::string, Err> PowerCycleNode() const { return Run({"chassis", "power", "cycle"}); }
  std::pair<std::string, Err> PowerOnNode() const { return Run({"chassis", "power", "on"}); }
  std::pair<std::string, Err> PowerOffNode() const {
    return Run({"chassis", "power", "off"}, /*timed=*/false);
  }
  std::pair<std::string, Err> ResetBmcCold() const { return Run({"bmc", "reset", "cold"}); }
  std::pair<std::string, Err> ResetBmcWatchdog() const { return Run({"bmc", "watchdog", "reset"}); }
  std::pair<std::string, Err> ActivateSOL() const { return Run({"sol", "activate"}); }
  std::pair<std::string, Err> GetSelRecord(const std::string& record_id) const {
    return Run({"sel", "get", record_id});
  }
  std::pair<std::string, Err> ClearSelRecord() const { return Run({"sel", "clear"}); }
  std::pair<std::string, Err> GetSelEntriesVerbose() const { return Run({"sel", "list", "-v"}); }
  std::pair<std::string, Err> GetNewSelEntries(int32_t new_entries) const {
    return Run({"sel", "list", "last", std::to_string(new_entries)});
  }
  std::pair<std::string, Err> GetSelTime() const { return Run({"sel", "time", "get"}); }
  std::pair<std::string, Err> GetSelInfo() const { return Run({"sel", "info"}); }
  std::pair<std::string, Err> GetSelList() const { return Run({"sel", "elist"}, /*timed=*/false); }

  // Uploads an HPM image: "echo yes | sudo /usr/bin/ipmitool <common> hpm
  // upgrade <image>", killed after flag ipmi_hpm_upgrade_timeout_secs. The
  // image must match the SHA-256 digest of its "<image>.sha256" file (the
  // sha256sum form); one that does not, or has none, is refused unflashed.
  std::pair<std::string, Err> UpgradeFirmwareViaIpmi(const std::string& file_path) const;

  // "sdr elist all", timed; the output and the error as they came.
  std::pair<std::string, Err> GetSdrListAll() const;

 private:
  std::pair<std::vector<IpmiSdrRecord>, Err> SdrEntity(int entity, const char* what) const;
};

RemoteIpmi NewRemoteIpmi(std::string ip, std::string username, std::string password);

}  // namespace velantra::ipmiutils
