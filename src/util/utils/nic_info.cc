/*
 * Lists the node's network cards by running lshw, parsing its report into records and looking up
 * each card's device path in sysfs. That path decides whether a card counts as USB, virtual or
 * physical, and also gives its slot and port number. The physical and USB listings share this one
 * route and differ only in the filter. MAC lookup is separate and asks ethtool first, then sysfs.
 */
#include "util/utils/nic_info.h"

#include <map>
#include <optional>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/node_root.h"
#include "util/utils/text_util.h"

DECLARE_int32(network_scan_timeout_sec);

namespace velantra::utils {
namespace {

constexpr char kUnknownMac[] = "XX:XX:XX:XX:XX:XX";

// The text must match exactly; a capacity not in the table, or none at all, gives "Unknown NIC".
std::string LinkType(const std::string& capacity) {
  static const std::map<std::string, std::string> kTypes = {
      {"1Gbit/s", "1GbE"},   {"10Gbit/s", "10GbE"},   {"25Gbit/s", "25GbE"},
      {"40Gbit/s", "40GbE"}, {"100Gbit/s", "100GbE"},
  };
  auto it = kTypes.find(capacity);
  return it == kTypes.end() ? "Unknown NIC" : it->second;
}

// The value of "key=value" in a "configuration:" line.
std::string Setting(const std::string& config, const std::string& key) {
  // The "=" is part of the match, so "driver" does not pick up "driverversion=...". A value ends
  // at the first blank.
  for (const auto& word : Split(config, " ", true, true)) {
    if (word.starts_with(key + "=")) return word.substr(key.size() + 1);
  }
  return "";
}

NicInfo ListNics(bool usb) {
  ExecResult r = SudoTimedExecute(FLAGS_network_scan_timeout_sec, "/usr/sbin/lshw",
                                  {"-class", "network", "-disable", "storage", "-disable", "disk",
                                   "-disable", "bus"});
  NicInfo info;
  // A failed run is logged, and whatever output it left is still parsed; with none, the list is
  // empty.
  if (r.err) LOG(ERROR) << r.err.text();
  std::map<std::string, int> ports;
  for (Nic& nic : ParseLshwNetwork(r.output)) {
    ExecResult link = Execute("/bin/readlink", {"-f", NodePath("/sys/class/net/" + nic.Name)});
    // If the link cannot be resolved, the path is empty: the card then counts as physical and has
    // no slot.
    const std::string path = link.err ? "" : link.output;
    auto fields = Split(path, "/", false, false);
    nic.SlotBusInfo = fields.size() >= 5 ? fields[4] : "";
    const bool on_usb = path.find("usb") != std::string::npos;
    const bool keep = usb ? on_usb : !on_usb && path.find("virtual") == std::string::npos;
    if (!keep) continue;
    // Numbered from 1 within each slot and only after the filter, so dropped cards leave no gaps.
    // Cards without a slot share one counter.
    nic.PortNumber = ++ports[nic.SlotBusInfo];
    info.NicList.push_back(std::move(nic));
  }
  info.NumOfNic = static_cast<int>(info.NicList.size());
  return info;
}

}  // namespace

std::vector<Nic> ParseLshwNetwork(const std::string& report) {
  std::vector<Nic> nics;
  std::optional<Nic> cur;
  // Held outside the record because Type is worked out only when the section ends, whatever the
  // order of its lines.
  std::string capacity;
  auto flush = [&] {
    // Sections without a logical name are dropped here.
    if (cur && !cur->Name.empty()) {
      cur->Type = LinkType(capacity);
      nics.push_back(std::move(*cur));
    }
    cur.reset();
    capacity.clear();
  };
  for (const auto& raw : Split(report, "\n", false, false)) {
    const std::string line = TrimWhitespace(raw);
    if (line.starts_with("*-")) {
      flush();
      cur.emplace();
      continue;
    }
    if (!cur) continue;
    // Splitting at the first colon keeps values that contain colons whole, such as
    // "pci@0000:01:00.0".
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    const std::string value = TrimWhitespace(line.substr(colon + 1));
    if (key == "logical name") {
      // The first logical name wins if a section has several.
      if (cur->Name.empty()) cur->Name = value;
    } else if (key == "bus info") {
      cur->BusInfo = value.starts_with("pci@") ? value.substr(4) : value;
    } else if (key == "description") {
      cur->Description = value;
    } else if (key == "vendor") {
      cur->Vendor = value;
    } else if (key == "product") {
      cur->Model = value;
    } else if (key == "serial") {
      cur->Serial = value;
    } else if (key == "size") {
      cur->Speed = value;
    } else if (key == "capacity") {
      capacity = value;
    } else if (key == "configuration") {
      cur->Firmware = Setting(value, "firmware");
    }
  }
  // No header follows the last section, so it must be stored here.
  flush();
  return nics;
}

NicInfo GetPhysicalNicInfo() {
  NicInfo info = ListNics(false);
  if (info.NicList.empty()) LOG(ERROR) << "Failed to get physical NIC info from system.";
  return info;
}

NicInfo GetUsbNicInfo() {
  NicInfo info = ListNics(true);
  if (info.NicList.empty()) LOG(INFO) << "No USB NIC in the system.";
  return info;
}

std::string GetMacAddress(const std::string& interface) {
  const std::string parent = interface.substr(0, interface.find('.'));
  ExecResult r = SudoExecute("/usr/sbin/ethtool", {"-P", parent});
  if (r.err) {
    LOG(WARNING) << r.err.text();
    return kUnknownMac;
  }
  std::string mac;
  if (size_t at = r.output.find("Permanent address:"); at != std::string::npos) {
    // 18 is the length of the label. If no newline follows, the count is merely too large and
    // substr() stops at the end of the text.
    mac = TrimWhitespace(r.output.substr(at + 18, r.output.find('\n', at) - at - 18));
  }
  // All zeros means that no permanent address is known, so the address currently in use is read
  // from sysfs instead.
  if (mac != "00:00:00:00:00:00") return mac;
  auto [text, err] = ReadFile("/sys/class/net/" + parent + "/address");
  return err ? kUnknownMac : TrimWhitespace(text);
}

}  // namespace velantra::utils
