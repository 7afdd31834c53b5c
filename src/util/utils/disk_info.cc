/*
 * Describes a node's disks and storage controllers by running system tools and reading sysfs, then
 * turning their text into records. RunLsBlk is the base of the disk half: the filters, the serial
 * lookup, the HDD list and the full disk records start from its entries. GetAllAttachedDiskInfo
 * adds identity, size and media type to those entries and sorts the disks into four groups, which
 * the ratio and limit checks then read. Controllers take a separate path, from lspci text through
 * a rule table to a model number and one default choice. Results are not kept between calls, so
 * each query runs the tools again.
 */
#include "util/utils/disk_info.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/node_root.h"
#include "util/utils/text_util.h"

DECLARE_bool(disk_whitelist);

namespace velantra::utils {
namespace {

constexpr char kSgInq[] = "/usr/bin/sg_inq";
constexpr char kSgReadcap[] = "/usr/bin/sg_readcap";
constexpr int kSgInqLimitSecs = 30;

// "/dev/sda" gives "sda", the form used for directories under /sys/block. A name without a slash
// comes back unchanged.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Returns -1 for a character that is not a hex digit, which ParseLsBlkPairs uses to tell a real \x
// escape from a plain backslash.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Split from the same constant that RunLsBlk passes to lsblk, so the columns requested and the
// columns checked stay in step.
std::vector<std::string> RequiredColumns() { return Split(kLsBlkColumns, ",", false, true); }

// Disks reached over a network transport rather than a local controller.
bool IsExternal(const LsBlkDeviceAttrs& e) {
  const std::string& tran = e.GetValue("TRAN");
  return tran == "iscsi" || tran == "fc";
}

// The whole disk a device sits on (the device itself for a disk).
std::string TopDisk(const std::map<std::string, std::string>& parent, std::string name) {
  // Climbs one parent at a time, for example from a logical volume to its partition and then to
  // the disk. The limit of 64 steps ends the walk even if the parent entries form a loop.
  for (int hops = 0; hops < 64; ++hops) {
    auto it = parent.find(name);
    if (it == parent.end() || it->second.empty()) break;
    name = it->second;
  }
  return name;
}

std::pair<uint64_t, Err> ParseBytes(const std::string& text, const std::string& what) {
  auto [n, err] = ParseToInt64(text);
  // The sign is checked before the cast, since a negative number would otherwise turn into a huge
  // unsigned size.
  if (err || n < 0) return {0, Err("Invalid " + what + " " + text)};
  return {static_cast<uint64_t>(n), {}};
}

// The first run of decimal digits after `key` in `report`.
std::optional<uint64_t> NumberAfter(const std::string& report, const std::string& key) {
  const size_t at = report.find(key);
  if (at == std::string::npos) return std::nullopt;
  size_t i = at + key.size();
  uint64_t n = 0;
  bool any = false;
  for (; i < report.size() && std::isdigit(static_cast<unsigned char>(report[i])); ++i) {
    // Leaves room for one more digit of up to 9 before multiplying. The limit is
    // 1844674407370955160, so n * 10 + 9 is at most 18446744073709551609 and still fits in 64
    // bits.
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + (report[i] - '0');
    any = true;
  }
  return any ? std::optional<uint64_t>(n) : std::nullopt;
}

// `yes` and `no` are the file contents that mean true and false, which lets the SSD and HDD
// questions share this code. A missing file is logged and answered with false and no error, for
// either question; any other content is an error.
std::pair<bool, Err> RotationalIs(const std::string& device, const char* yes, const char* no) {
  const std::string file = "/sys/block/" + BaseName(device) + "/queue/rotational";
  if (!FileExists(file)) {
    LOG(ERROR) << "File " << file << " does not exist";
    return {false, {}};
  }
  auto [text, err] = ReadFile(file);
  const std::string v = TrimWhitespace(text);
  if (!err && v == yes) return {true, {}};
  if (!err && v == no) return {false, {}};
  return {false, Err("Invalid output " + v + " found while checking if the device " + device +
                     " is an SSD")};
}

// The last element of a sysfs link's target, "" without the link.
std::string LinkLeaf(const std::string& node_link) {
  std::error_code ec;
  // Reads one link and does not follow its target further. The error_code form makes a missing
  // link an empty result instead of an exception.
  const auto target = std::filesystem::read_symlink(NodePath(node_link), ec);
  return ec ? "" : target.filename().string();
}

// A failed read and an empty file both give "", so callers test for empty and keep the value they
// already had.
std::string SysfsText(const std::string& node_path) {
  auto [text, err] = ReadFile(node_path);
  return err ? "" : TrimWhitespace(text);
}

bool IsMountPoint(const std::string& dir) {
  for (const auto& line : ReadLines("/proc/self/mountinfo")) {
    const auto f = Split(line, " ", false, false);
    // The fifth field, f[4], is the mount point; shorter lines cannot be used.
    if (f.size() < 5) continue;
    std::string mp;
    for (size_t i = 0; i < f[4].size(); ++i) {  // octal escapes such as \040
      if (f[4][i] == '\\' && i + 3 < f[4].size()) {
        const std::string oct = f[4].substr(i + 1, 3);
        if (oct.find_first_not_of("01234567") == std::string::npos) {
          // \040 is 4 * 8 = 32, a space, so "/a\040b" is compared as "/a b". Skipping 3 here plus
          // the loop's own step passes over all four characters.
          mp += static_cast<char>(std::stoi(oct, nullptr, 8));
          i += 3;
          continue;
        }
      }
      mp += f[4][i];
    }
    if (mp == dir) return true;
  }
  return false;
}

// `format` must take exactly two doubles. Longer text is cut to fit the buffer, with its
// terminator kept.
std::string Fmt(const char* format, double a, double b) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

}  // namespace

// A missing column throws instead of returning an empty value, so a misspelt name cannot pass for
// an empty attribute. The reference points into this object and lasts no longer than it does.
const std::string& LsBlkDeviceAttrs::GetValue(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) throw FatalStop("Attribute " + name + " not found in lsblk output");
  return it->second;
}

// Reads lines of KEY="value" pairs, one device per line. A single malformed line or missing column
// fails the whole parse, so callers do not work from a partial list. Entries returned here hold
// all the required columns, which is what lets later code call GetValue on those without checking.
std::pair<std::vector<LsBlkDeviceAttrs>, Err> ParseLsBlkPairs(const std::string& output) {
  std::vector<LsBlkDeviceAttrs> out;
  const auto required = RequiredColumns();
  for (const std::string& line : Split(output, "\n", true, true)) {
    std::map<std::string, std::string> values;
    size_t i = 0;
    auto bad = [&] {
      return std::pair<std::vector<LsBlkDeviceAttrs>, Err>{
          {}, Err("Unexpected lsblk output line: " + line)};
    };
    while (i < line.size()) {
      if (line[i] == ' ') {
        ++i;
        continue;
      }
      const size_t eq = line.find("=\"", i);
      if (eq == std::string::npos || eq == i) return bad();
      const std::string key = line.substr(i, eq - i);
      // A blank or quote inside the key means the text before =" was not a single name, such as
      // stray words between two pairs.
      if (key.find_first_of(" \"") != std::string::npos) return bad();
      std::string value;
      size_t j = eq + 2;
      for (; j < line.size() && line[j] != '"'; ++j) {
        if (line[j] == '\\' && j + 3 < line.size() && line[j + 1] == 'x' &&
            HexDigit(line[j + 2]) >= 0 && HexDigit(line[j + 3]) >= 0) {
          // Decodes \x20 as 2 * 16 + 0 = 32, a space. A backslash not followed by x and two hex
          // digits is kept as it stands.
          value += static_cast<char>(HexDigit(line[j + 2]) * 16 + HexDigit(line[j + 3]));
          j += 3;
        } else {
          value += line[j];
        }
      }
      // The line ended before the closing quote, so the value may be cut short.
      if (j >= line.size()) return bad();
      // Trimming comes after decoding so that padding written as \x20 is removed too.
      values[key] = TrimWhitespace(value);
      i = j + 1;
    }
    for (const auto& col : required) {
      if (!values.count(col)) {
        return {{}, Err("Column " + col + " missing in lsblk output line: " + line)};
      }
    }
    out.emplace_back(std::move(values));
  }
  return {std::move(out), {}};
}

std::pair<std::vector<LsBlkDeviceAttrs>, Err> RunLsBlk(const std::string& device,
                                                       bool skip_external) {
  // -p makes NAME and PKNAME full paths, which callers compare with device paths, and -b makes
  // SIZE a plain byte count, which ParseBytes needs. -P selects the pair format the parser reads.
  std::vector<std::string> args = {"-n", "-p", "-P", "-b", "-o", kLsBlkColumns};
  if (!device.empty()) args.push_back(NodePath(device));
  ExecResult r = SudoExecute(kLsBlk, args);
  if (r.err) return {{}, r.err};
  auto [entries, err] = ParseLsBlkPairs(r.output);
  if (err || !skip_external) return {std::move(entries), err};
  std::set<std::string> dropped;
  std::vector<LsBlkDeviceAttrs> kept;
  for (auto& e : entries) {
    // Dropping passes from parent to child: if /dev/sdb is an iSCSI disk that is not whitelisted,
    // /dev/sdb1 goes because its PKNAME is in `dropped`, and then a volume on /dev/sdb1 goes as
    // well. This relies on parents being listed before their children. The transport is tested on
    // disks alone, since lsblk leaves TRAN empty for partitions.
    const bool drop = dropped.count(e.GetValue("PKNAME")) ||
                      (e.GetValue("TYPE") == KLsBlkTypeDisk && IsExternal(e) &&
                       !IsDiskWhitelisted(e.GetValue("SERIAL")));
    if (drop) {
      dropped.insert(e.GetValue("NAME"));
    } else {
      kept.push_back(std::move(e));
    }
  }
  return {std::move(kept), {}};
}

LsBlkFilter NewLsBlkFilterParams(bool removable, std::vector<std::string> labels_to_skip,
                                 std::optional<std::string> type, uint64_t min_size_bytes) {
  return LsBlkFilter{removable, std::move(labels_to_skip), std::move(type), min_size_bytes};
}

// Works in two passes, because a label found on a late partition must also exclude the disk and
// partitions listed before it. If /dev/sda2 has a label to skip, /dev/sda is marked and /dev/sda,
// /dev/sda1 and /dev/sda2 are all left out.
std::pair<std::vector<LsBlkDeviceAttrs>, Err> GetFilteredLsBlkEntries(const LsBlkFilter& filter) {
  auto [entries, err] = RunLsBlk("", true);
  if (err) return {{}, err};
  std::map<std::string, std::string> parent;
  // Holds copies of the names, so TopDisk still works after entries have been moved to the result
  // below.
  for (const auto& e : entries) parent[e.GetValue("NAME")] = e.GetValue("PKNAME");
  std::set<std::string> tainted;
  for (const auto& e : entries) {
    const std::string& label = e.GetValue("LABEL");
    if (!label.empty() && IsStringInSlice(filter.labels_to_skip, label)) {
      tainted.insert(TopDisk(parent, e.GetValue("NAME")));
    }
  }
  std::vector<LsBlkDeviceAttrs> out;
  for (auto& e : entries) {
    if (e.GetValue("RM") != (filter.removable ? "1" : "0")) continue;
    if (filter.type && e.GetValue("TYPE") != *filter.type) continue;
    auto [size, serr] = ParseBytes(e.GetValue("SIZE"), "SIZE of " + e.GetValue("NAME") + ":");
    // An unreadable size fails the whole call, but just for devices that passed the RM and TYPE
    // tests above.
    if (serr) return {{}, serr};
    if (size < filter.min_size_bytes) continue;
    if (tainted.count(TopDisk(parent, e.GetValue("NAME")))) continue;
    out.push_back(std::move(e));
  }
  return {std::move(out), {}};
}

std::pair<std::string, Err> GetDiskPropertyFromUdevadm(const std::string& device,
                                                       const std::string& property) {
  ExecResult r = Execute("/usr/bin/udevadm", {"info", "--query=property", "--name=" + NodePath(device)});
  if (r.err) return {"", r.err};
  for (const auto& line : Split(r.output, "\n", true, true)) {
    // Including "=" in the prefix keeps ID_SERIAL from matching a line for ID_SERIAL_SHORT.
    if (line.starts_with(property + "=")) return {line.substr(property.size() + 1), {}};
  }
  return {"", Err("Unable to find propery " + property +
                  " using udevadm info command for disk " + device + ".")};
}

// `name` must be the full device path, as lsblk is run with -p. The lsblk serial comes first, even
// when it is empty, and the udev SCSI serial is added if it is present and different. A failed
// udev query still returns the first serial; an unlisted disk returns an empty list.
std::pair<std::vector<std::string>, LsBlkDeviceAttrs> GetAllSerialsForDisk(
    const std::string& name) {
  auto [entries, err] = RunLsBlk(name, false);
  if (err) LOG(ERROR) << err.text();
  for (const auto& e : entries) {
    if (e.GetValue("NAME") != name) continue;
    std::vector<std::string> serials = {e.GetValue("SERIAL")};
    auto [scsi, uerr] = GetDiskPropertyFromUdevadm(name, "ID_SCSI_SERIAL");
    if (uerr) {
      LOG(ERROR) << "Failed to get udevadm serial for disk " << name;
    } else if (!scsi.empty() && scsi != serials.front()) {
      serials.push_back(scsi);
    }
    return {serials, e};
  }
  return {{}, {}};
}

// Needs the flag, a serial and the file together; a file that cannot be parsed counts as no
// whitelist. The serial has to be a key of the top-level JSON object, and the value stored under
// it is not looked at.
bool IsDiskWhitelisted(const std::string& serial) {
  if (!FLAGS_disk_whitelist || serial.empty() || !FileExists(kDiskWhitelistFile)) return false;
  auto [value, err] = ReadJsonFile(kDiskWhitelistFile);
  if (err) {
    LOG(ERROR) << err.text();
    return false;
  }
  return value.isObject() && value.isMember(serial);
}

std::vector<std::string> FindAllAttachedHddDisks() {
  auto [entries, err] = RunLsBlk("", true);
  if (err) LOG(ERROR) << err.text();
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (e.GetValue("TYPE") != KLsBlkTypeDisk) continue;
    auto [ssd, rerr] = IsSsdByRotational(e.GetValue("NAME"));
    if (rerr) LOG(ERROR) << rerr.text();
    if (!ssd) out.push_back(e.GetValue("NAME"));
  }
  return out;
}

// Multiplies block count by block length: 1000 blocks of 512 bytes give 512000.
std::pair<uint64_t, Err> ParseSgReadcap(const std::string& report) {
  auto blocks = NumberAfter(report, "Number of logical blocks=");
  auto length = NumberAfter(report, "Logical block length=");
  if (!blocks || !length) return {0, Err("Unexpected sg_readcap output: " + report)};
  // Dividing first finds a product that would not fit in 64 bits; the zero test keeps that
  // division valid.
  if (*length != 0 && *blocks > UINT64_MAX / *length) {
    return {0, Err("Disk capacity out of range in sg_readcap output: " + report)};
  }
  return {*blocks * *length, {}};
}

std::pair<uint64_t, Err> FindDiskCapacity(const std::string& device) {
  ExecResult r = SudoExecute(kSgReadcap, {NodePath(device)});
  if (r.err) return {0, r.err};
  return ParseSgReadcap(r.output);
}

std::pair<bool, Err> IsSsdByRotational(const std::string& device) {
  return RotationalIs(device, "0", "1");
}
std::pair<bool, Err> IsHddByRotational(const std::string& device) {
  return RotationalIs(device, "1", "0");
}

// Both limits are exclusive and in decimal bytes: a 240 GB disk (240000000000) counts as a system
// disk, while exactly 64 GB or 800 GB does not.
bool IsSystemDiskSize(uint64_t bytes) { return bytes > 64000000000ULL && bytes < 800000000000ULL; }

bool IsSystemDiskBySize(const std::string& device) {
  auto [bytes, err] = FindDiskCapacity(device);
  if (err) {
    LOG(INFO) << "Failed to get disk size of : " << device << " " << err.text();
    return false;
  }
  return IsSystemDiskSize(bytes);
}

// Picks four fields out of the report by exact key. The first value that is not empty wins, so a
// later line with the same key changes nothing.
SgInqFields ParseSgInq(const std::string& report) {
  SgInqFields f;
  const std::pair<const char*, std::string SgInqFields::*> keys[] = {
      {"Vendor identification", &SgInqFields::Vendor},
      {"Product identification", &SgInqFields::Model},
      {"Product revision level", &SgInqFields::Revision},
      {"Unit serial number", &SgInqFields::Serial}};
  for (const auto& line : Split(report, "\n", false, true)) {
    auto [key, err] = GetPropertyKey(line, ":");
    if (err) continue;
    for (const auto& [name, member] : keys) {
      if (key == name && (f.*member).empty()) {
        // Cuts at the first colon, so a value that contains colons itself stays whole.
        f.*member = TrimPropertyText(line.substr(line.find(':') + 1));
      }
    }
  }
  return f;
}

namespace {

// GetBasicDiskInfo with the disk's lsblk entry when the caller has listed it
// already (null: list it here).
std::pair<DiskInfo, Err> BasicDiskInfo(const std::string& device, const LsBlkDeviceAttrs* listed) {
  if (!FileExists(device)) return {{}, Err("Disk " + device + " does not exist.")};
  // Refused before sg_inq is run, since the query is meant for SCSI disks and these paths are Xen
  // virtual disks.
  if (Contains(device, "xvd")) return {{}, Err("Disk " + device + " is not a SCSI disk.")};
  const std::string node_device = NodePath(device);
  ExecResult r = SudoTimedExecute(kSgInqLimitSecs, kSgInq, {node_device});
  if (r.err) {
    return {{}, Err("Failed to execute " + MaskedCommandLine(kSgInq, {node_device}) +
                    ", err=" + r.err.text() + ".")};
  }
  const SgInqFields f = ParseSgInq(r.output);
  DiskInfo d;
  d.Path = device;
  d.Vendor = f.Vendor;
  d.Model = f.Model;
  d.Revision = f.Revision;
  d.Serial = f.Serial;
  for (const auto& line : Split(r.output, "\n", true, true)) {
    if (size_t at = line.find("Peripheral device type:"); at != std::string::npos) {
      // 23 is the length of "Peripheral device type:", so the rest of the line is the value.
      d.Type = TrimWhitespace(line.substr(at + 23));
    }
  }
  // Declared outside the block below because `self` may point into it until the end of the
  // function.
  std::vector<LsBlkDeviceAttrs> entries;
  const LsBlkDeviceAttrs* self = listed;
  if (!self) {
    Err err;
    // External disks are not filtered out here, so that one can be found and reported by name
    // further down.
    std::tie(entries, err) = RunLsBlk(device, false);
    if (err) return {{}, err};
    for (const auto& e : entries) {
      if (e.GetValue("NAME") == device) self = &e;
    }
  }
  // The lsblk serial fills in only when sg_inq gave none; for NVMe the sysfs value then replaces
  // either of them.
  if (d.Serial.empty() && self) d.Serial = self->GetValue("SERIAL");
  if (Contains(device, "nvme")) {
    // The controller's identity; sg_inq's translation of it is not reliable.
    const std::string ctrl = "/sys/block/" + BaseName(device) + "/device/";
    if (auto v = SysfsText(ctrl + "serial"); !v.empty()) d.Serial = v;
    if (auto v = SysfsText(ctrl + "model"); !v.empty()) d.Model = v;
    if (auto v = SysfsText(ctrl + "firmware_rev"); !v.empty()) d.Revision = v;
  }
  // Must stay after the serial has been settled above, because the whitelist is looked up by that
  // final value.
  if (self && IsExternal(*self) && !IsDiskWhitelisted(d.Serial)) {
    return {{}, Err("Found external disk " + device + ".")};
  }
  return {d, {}};
}

}  // namespace

std::pair<DiskInfo, Err> GetBasicDiskInfo(const std::string& device) {
  return BasicDiskInfo(device, nullptr);
}

// Takes the last part of the sysfs device link. For a SCSI disk that is host:channel:target:lun,
// such as 0:0:0:0.
std::string GetHctl(const std::string& device) {
  return LinkLeaf("/sys/block/" + BaseName(device) + "/device");
}

// A disk whose details cannot be read is logged and left out, so the result can hold fewer disks
// than lsblk lists. The list comes from RunLsBlk with external disks skipped.
AllAttachedDiskInfo GetAllAttachedDiskInfo() {
  AllAttachedDiskInfo all;
  auto [entries, err] = RunLsBlk("", true);
  if (err) LOG(ERROR) << err.text();
  for (const auto& e : entries) {
    if (e.GetValue("TYPE") != KLsBlkTypeDisk) continue;
    const std::string& path = e.GetValue("NAME");
    // Passing the entry already in hand saves another lsblk run for each disk.
    auto [d, derr] = BasicDiskInfo(path, &e);
    // Each step runs only if the one before it succeeded, so `derr` keeps the first error for the
    // log line below.
    if (!derr) std::tie(d.Capacity, derr) = ParseBytes(e.GetValue("SIZE"), "SIZE");
    bool ssd = false;
    if (!derr) std::tie(ssd, derr) = IsSsdByRotational(path);
    if (derr) {
      LOG(ERROR) << "Error when find disk info for " << path << ", err=" << derr.text();
      continue;
    }
    d.IsNvmeSsd = Contains(path, "nvme");
    d.IsSsd = ssd;
    d.IsSataSsd = ssd && !d.IsNvmeSsd;
    d.IsUSB = e.GetValue("TRAN") == "usb";
    d.IsSystemDisk = IsSystemDiskSize(d.Capacity);
    // An NVMe disk's device link leads to its controller, and the controller's own device link
    // leads to the PCI address, hence the second level.
    d.Address = d.IsNvmeSsd ? LinkLeaf("/sys/block/" + BaseName(path) + "/device/device")
                            : GetHctl(path);
    // The first match decides, so each disk lands in one group. Size is tested before media: a 480
    // GB SATA SSD goes to SystemDiskInfo, although its IsSataSsd flag is still set.
    AttachedDiskInfo& group = d.IsSystemDisk ? all.SystemDiskInfo
                              : d.IsNvmeSsd  ? all.NvmeSsdInfo
                              : d.IsSataSsd  ? all.SataSsdInfo
                                             : all.HddInfo;
    group.DiskList.push_back(std::move(d));
  }
  // The counts are taken once all disks are placed, so they agree with the lists.
  for (auto* g : {&all.SystemDiskInfo, &all.NvmeSsdInfo, &all.SataSsdInfo, &all.HddInfo}) {
    g->NumOfDisk = static_cast<uint32_t>(g->DiskList.size());
  }
  return all;
}

void Print(const AllAttachedDiskInfo& info, bool debug) {
  if (!debug) return;
  const std::pair<const char*, const AttachedDiskInfo*> groups[] = {
      {"SystemDiskInfo", &info.SystemDiskInfo},
      {"NvmeSsdInfo", &info.NvmeSsdInfo},
      {"SataSsdInfo", &info.SataSsdInfo},
      {"HddInfo", &info.HddInfo}};
  std::cout << "Attached Disk Info:\n";
  for (const auto& [name, g] : groups) {
    std::cout << name << ":\nNumOfDisk: " << g->NumOfDisk << "\n";
    for (const auto& d : g->DiskList) {
      std::cout << "Path: " << d.Path << "\nVendor: " << d.Vendor << "\nModel: " << d.Model
                << "\nSerial: " << d.Serial << "\nCapacity: " << d.Capacity
                << "\nAddress: " << d.Address << "\n";
    }
  }
}

// Divides total SSD bytes by total HDD bytes, so 2 TB of SSD and 8 TB of HDD give 0.25. Disks
// grouped as system disks are in neither sum.
std::pair<float, Err> GetSsdHddRatio() {
  const AllAttachedDiskInfo all = GetAllAttachedDiskInfo();
  uint64_t ssd = 0, hdd = 0;
  for (const auto* g : {&all.NvmeSsdInfo, &all.SataSsdInfo}) {
    for (const auto& d : g->DiskList) ssd += d.Capacity;
  }
  for (const auto& d : all.HddInfo.DiskList) hdd += d.Capacity;
  // A zero on either side is an error, which also keeps the division below from having a zero
  // divisor.
  if (ssd == 0 || hdd == 0) {
    return {0, Err("Failed to get SSD or HDD capacity, ssdTotalCapacity=" + std::to_string(ssd) +
                   ", hddTotalCapacity=" + std::to_string(hdd))};
  }
  return {static_cast<float>(static_cast<double>(ssd) / static_cast<double>(hdd)), {}};
}

// A limit of 0 switches that check off, and a value equal to its limit passes. Size is checked
// before count, so a node that breaks both limits reports the oversized disk. Disks in the system
// group are not counted.
Err CheckDiskConf(uint64_t max_hdd_count, uint64_t max_hdd_size_bytes) {
  const AllAttachedDiskInfo all = GetAllAttachedDiskInfo();
  constexpr double kGiB = static_cast<double>(KGiBUnit);
  if (max_hdd_size_bytes != 0) {
    for (const auto& d : all.HddInfo.DiskList) {
      if (d.Capacity > max_hdd_size_bytes) {
        return Err(Fmt("Found disk with Size %f GB. Maximum capicatyallowed: %f GB",
                       static_cast<double>(d.Capacity) / kGiB,
                       static_cast<double>(max_hdd_size_bytes) / kGiB));
      }
    }
  }
  if (max_hdd_count != 0 && all.HddInfo.DiskList.size() > max_hdd_count) {
    return Err("Maximum number of Hdd disks allowed: " + std::to_string(max_hdd_count) +
               ". Totalnumber of Hdd disks present: " +
               std::to_string(all.HddInfo.DiskList.size()));
  }
  return {};
}

Err CheckBootDiskHealth() {
  constexpr char kBoot[] = "/boot";
  if (!DirExists(kBoot)) return Err(std::string("Directory ") + kBoot + " not found");
  if (IsMountPoint(kBoot)) return {};
  LOG(ERROR) << kBoot << " is not mounted, try to mount it.";
  // With just a directory given, mount takes the device and options from /etc/fstab.
  if (SudoExecute("/usr/bin/mount", {NodePath(kBoot)}).err) {
    return Err(std::string("Directory ") + kBoot + " not mounted, try to mount failed");
  }
  // The mount table is read again, so success means /boot is really listed there and not merely
  // that the command returned without error.
  if (!IsMountPoint(kBoot)) return Err(std::string("Directory ") + kBoot + " not mounted");
  return {};
}

// Reads "Key: value" lines into one record per device, with blank lines between records, then
// gives each storage controller the model of the first rule that matches. A storage controller
// that fits no rule is still returned, with model 0; devices of other classes are left out.
std::vector<HbaInfo> ParseLspciStorage(const std::string& report) {
  static const std::set<std::string> kStorageClasses = {
      "SATA controller",           "RAID bus controller",           "Mass storage controller",
      "SCSI storage controller",   "Serial Attached SCSI controller",
      "Non-Volatile memory controller"};
  std::vector<HbaInfo> out;
  std::vector<HwRecord> devices(1);
  for (const auto& raw : Split(report, "\n", false, false)) {
    const std::string line = TrimWhitespace(raw);
    if (line.empty()) {
      // A new record starts only after one that has a slot, so repeated blank lines add nothing.
      // An empty record left at the end is dropped later because its class is empty.
      if (!devices.back().Slot.empty()) devices.emplace_back();
      continue;
    }
    // Only the first colon separates key from value, so a slot such as 0000:3b:00.0 is kept whole.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    const std::string value = TrimWhitespace(line.substr(colon + 1));
    HwRecord& hw = devices.back();
    if (key == "Slot") hw.Slot = value;
    else if (key == "Class") hw.Class = value;
    else if (key == "Vendor") hw.Vendor = value;
    else if (key == "Device") hw.Device = value;
    else if (key == "SVendor") hw.SVendor = value;
    else if (key == "Driver") hw.Driver = value;
  }
  // Most specific names first: the HPE controller carries the plain name too.
  struct Rule {
    int model;
    const char* device_part;
    const char* driver;
  };
  static const Rule kRules[] = {
      {10, "Smart Storage PQI 12G SAS/PCIe 3", nullptr},
      {9, "Smart Storage PQI 12G SAS/PCIe 3", nullptr},
      {8, "Smart Array Gen9", nullptr},
      {6, "Fusion-MPT 12GSAS/PCIe Secure", nullptr},
      {5, "Fusion-MPT Tri-Mode", nullptr},
      {4, "Fusion-MPT SAS-3", nullptr},
      {3, "MegaRAID", "megaraid_sas"},
      {2, nullptr, "isci"},
      {7, nullptr, "nvme"},
      {1, "AHCI", "ahci"},
  };
  for (auto& hw : devices) {
    if (!kStorageClasses.count(hw.Class)) continue;
    HbaInfo hba{0, hw};
    for (const auto& r : kRules) {
      // Rules 10 and 9 look for the same device name, and the subsystem vendor decides between
      // them. Without the HPE name this rule is skipped and the device falls through to 9.
      if (r.model == 10 && !Contains(hw.SVendor, "Hewlett Packard Enterprise")) continue;
      const bool by_name = r.device_part && Contains(hw.Device, r.device_part);
      const bool by_driver = r.driver && hw.Driver == r.driver;
      // The class alone is enough for model 7, so an NVMe controller is recognized even with no
      // driver bound.
      const bool by_class = r.model == 7 && hw.Class == "Non-Volatile memory controller";
      if (by_name || by_driver || by_class) {
        hba.Model = r.model;
        break;
      }
    }
    out.push_back(std::move(hba));
  }
  return out;
}

// Prefers a dedicated controller, meaning models 2 to 10 except NVMe, in the order lspci lists
// them. AHCI is tried next and NVMe last: models 1, 7, 3 give 3, and models 7, 1 give 1.
// Controllers with model 0 are never chosen.
std::optional<HbaInfo> GetDefaultHba() {
  ExecResult r = Execute(kLspci, {"-D", "-vmm", "-k"});
  if (r.err) {
    LOG(ERROR) << r.err.text();
    return std::nullopt;
  }
  const auto hbas = ParseLspciStorage(r.output);
  for (const auto& h : hbas) {
    if (h.Model >= 2 && h.Model <= 10 && h.Model != 7) return h;
  }
  for (int fallback : {1, 7}) {
    for (const auto& h : hbas) {
      if (h.Model == fallback) return h;
    }
  }
  return std::nullopt;
}

// Gives 0 both when lspci fails and when no known controller is found.
int GetDefaultHbaModel() {
  auto hba = GetDefaultHba();
  return hba ? hba->Model : 0;
}

std::string ConvertHbaModelNameFromID(int id) {
  // The position is the model number minus one, so id 3 reads kNames[2], "MegaRAID". The order
  // must match the numbers in the rule table of ParseLspciStorage.
  static const char* const kNames[] = {"AHCI",
                                       "ISCI",
                                       "MegaRAID",
                                       "Fusion-MPT SAS-3",
                                       "Fusion-MPT Tri-Mode",
                                       "Fusion-MPT 12GSAS/PCIe Secure",
                                       "NVME",
                                       "Smart Array Gen9",
                                       "Smart Storage PQI 12G SAS/PCIe 3",
                                       "HPE Smart Storage PQI 12G SAS/PCIe 3",
                                       "USB",
                                       "HBA Not Found"};
  // The upper bound must equal the number of names. An id of 0, as GetDefaultHbaModel returns
  // without a controller, falls through to the unknown name.
  if (id >= 1 && id <= 12) return kNames[id - 1];
  LOG(INFO) << "Unknown HBA model ID: " << id;
  return "UnknownHbaModel";
}

// The result can be empty when the chosen controller had no Driver line; the fixed text is
// returned when there is no controller to choose.
std::string GetDefaultHbaDriver() {
  auto hba = GetDefaultHba();
  if (!hba) {
    LOG(INFO) << "No HBA on the motherboard.";
    return "UnknownHbaModel";
  }
  return hba->HwInfo.Driver;
}

}  // namespace velantra::utils
