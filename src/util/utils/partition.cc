/*
 * Lays partition schemes on disks and reads them back by running parted, wipefs, lsblk, mkfs and
 * partprobe through sudo. Applying a scheme first checks that the disk is not in use, then turns
 * the scheme into parted argument lists and runs them in order, starting over from the wipe when
 * one fails. Reading parses parted's machine report and then takes file system types from lsblk.
 * Callers pass node paths; NodePath maps them just before they go to a tool or the directory
 * listing, while names coming back from lsblk are compared as node paths.
 */
#include "util/utils/partition.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <glog/logging.h>

#include "util/utils/clock.h"
#include "util/utils/disk_info.h"
#include "util/utils/exec_utils.h"
#include "util/utils/node_root.h"
#include "util/utils/random_util.h"
#include "util/utils/text_util.h"

namespace velantra::utils {
namespace {

constexpr int kPartitionAttempts = 5;
constexpr int kMaxPauseSecs = 119;

std::string MiB(int64_t n) { return std::to_string(n) + "MiB"; }

// "513MiB", "1.00MiB" -> whole MiB.
std::pair<int64_t, Err> ParseMiB(const std::string& text) {
  std::string t = text;
  if (t.ends_with("MiB")) t.resize(t.size() - 3);
  // Digits with at most one ".", at least one digit, and small enough for a
  // whole MiB count.
  const bool digits = t.find_first_of("0123456789") != std::string::npos;
  // Allowing only digits and one inner "." keeps strtod from seeing signs, exponents or "inf". At
  // most 18 characters stay below the int64_t limit of about 9.2e18, so llround cannot overflow:
  // "1.00" gives 1, while "1e400" and ".5" are refused.
  if (!digits || t.find_first_not_of("0123456789.") != std::string::npos ||
      std::count(t.begin(), t.end(), '.') > 1 || t.find('.') == 0 || t.size() > 18) {
    return {0, Err("Invalid size " + text + " in the parted report")};
  }
  return {std::llround(std::strtod(t.c_str(), nullptr)), {}};
}

// Refuses a disk in use; nothing is written before this check.
Err CheckNotInUse(const std::string& device, bool rebuild) {
  // A listing that fails counts as in use, since the mounts are then unknown.
  auto [entries, err] = RunLsBlk(device, false);
  if (err) {
    return Err("Refusing to partition " + device +
               ": cannot tell whether it is in use: " + err.text());
  }
  // The root check is a pass of its own ahead of the `rebuild` exit, so that flag cannot get past
  // it, and a disk holding both "/" and "/home" is reported for "/".
  for (const auto& e : entries) {
    const std::string& mp = e.GetValue("MOUNTPOINT");
    if (mp == "/") {
      return Err("Refusing to partition " + device + ": " + e.GetValue("NAME") +
                 " holds the root file system");
    }
  }
  if (rebuild) return {};
  for (const auto& e : entries) {
    const std::string& mp = e.GetValue("MOUNTPOINT");
    // Any non-empty value refuses the disk, so active swap, listed as "[SWAP]", counts too.
    if (!mp.empty()) {
      return Err("Refusing to partition " + device + ": " + e.GetValue("NAME") +
                 " is mounted on " + mp);
    }
  }
  return {};
}

}  // namespace

// The order matters: the label creates the table, mkpart fills it, and the "set" lists come last
// because they name partitions by number. Those numbers are positions in `Partitions` (index + 1);
// the Number field is not read.
std::vector<std::vector<std::string>> BuildPartedArgLists(const std::string& device,
                                                          const std::string& disk_type,
                                                          DiskPartitionScheme& scheme) {
  std::vector<std::vector<std::string>> lists;
  lists.push_back({"-s", device, "mklabel", scheme.DiskLabel});
  for (const auto& f : scheme.Flags) lists.push_back({"-s", device, "disk_set", f, "on"});
  const bool gpt = scheme.DiskLabel == "gpt";
  const bool own_bounds = disk_type == kSystemDiskType;
  // `at` is where the next partition begins. With Start 1 and sizes 16, 16 and -1 the bounds
  // become 1-17, 17-33 and 33-100%. A size of -1 sets `at` to -1, so it belongs on the last
  // partition.
  int64_t at = scheme.Start;
  for (auto& p : scheme.Partitions) {
    if (!own_bounds) {
      p.Start = at;
      p.End = p.Size == -1 ? -1 : at + p.Size;
      at = p.End;
    }
    // The word after mkpart is the partition name on a gpt disk and the partition type on other
    // labels.
    lists.push_back({"-s", "-a", "optimal", device, "mkpart", gpt ? p.Label : p.Type,
                     MiB(p.Start), p.Size == -1 ? "100%" : MiB(p.End)});
  }
  for (size_t i = 0; i < scheme.Partitions.size(); ++i) {
    const int64_t n = static_cast<int64_t>(i) + 1;
    // The flags are copied so that those gained from BootParts and RaidParts go to parted without
    // changing the scheme.
    std::vector<std::string> flags = scheme.Partitions[i].Flags;
    // Adds the flag when partition `n` is listed and does not carry it yet, so a partition with
    // "raid" in both places gets one "set" command.
    auto gain = [&](const std::vector<int64_t>& parts, const char* flag) {
      if (std::find(parts.begin(), parts.end(), n) != parts.end() &&
          std::find(flags.begin(), flags.end(), flag) == flags.end()) {
        flags.push_back(flag);
      }
    };
    gain(scheme.BootParts, "boot");
    gain(scheme.RaidParts, "raid");
    for (const auto& f : flags) lists.push_back({"-s", device, "set", std::to_string(n), f, "on"});
  }
  return lists;
}

Err InitializeAndPartitionDisk(const std::string& device, const std::string& disk_type,
                               const std::string& slot, const DiskPartitionScheme& scheme,
                               bool rebuild) {
  if (Err e = CheckNotInUse(device, rebuild)) {
    LOG(ERROR) << e.text();
    return e;
  }
  // BuildPartedArgLists writes Start and End into the scheme it is given, so it works on a copy
  // and the caller's scheme stays as it was.
  DiskPartitionScheme copy = scheme;
  const std::string node_device = NodePath(device);
  const auto lists = BuildPartedArgLists(node_device, disk_type, copy);
  LOG(INFO) << "Partitioning " << device << " (" << disk_type << ", slot " << slot << ")";
  for (int attempt = 1; attempt <= kPartitionAttempts; ++attempt) {
    // The old table goes first, so a half-made earlier attempt cannot linger.
    ExecResult r = SudoExecute("/usr/sbin/wipefs", {"--all", node_device});
    std::string failed = r.err ? MaskedCommandLine("/usr/sbin/wipefs", {"--all", node_device}) : "";
    // The first failing command ends the attempt, because later lists depend on the earlier ones;
    // `failed` keeps its command line for the warning.
    for (size_t i = 0; !r.err && i < lists.size(); ++i) {
      r = SudoExecute(kParted, lists[i]);
      if (r.err) failed = MaskedCommandLine(kParted, lists[i]);
    }
    if (!r.err) return {};
    LOG(WARNING) << "Failed to execute " << failed << ", Error=" << r.err.text() << ". Retrying...";
    // No pause after the last attempt: nothing follows it.
    if (attempt < kPartitionAttempts) {
      ProcessClock().SleepFor(Seconds(static_cast<double>(ProcessRandomInt(kMaxPauseSecs + 1))));
    }
  }
  // The tool's own error is only in the warnings above; the caller gets the device name.
  return Err("Failed to partition disk " + device);
}

// Expects "BYT;", then a disk line, then one line per partition, each with colon-separated fields
// and a closing ";". One malformed line fails the whole report, so no partial layout is returned.
std::pair<DiskPartitionScheme, Err> ParsePartedMachineReport(const std::string& report) {
  DiskPartitionScheme s;
  auto lines = Split(report, "\n", true, true);
  auto bad = [&](const std::string& why) {
    return std::pair<DiskPartitionScheme, Err>{{}, Err("Unexpected parted output: " + why)};
  };
  if (lines.size() < 2 || lines[0] != "BYT;") return bad("no machine-readable report");
  // Empty fields are kept, because values are found by position: in
  // "2:513MiB:953869MiB:953356MiB:ext4::raid;" the name is empty and the flags still sit at index
  // 6.
  auto fields = [](std::string line) {
    if (line.ends_with(";")) line.pop_back();
    return Split(line, ":", false, false);
  };
  const auto disk = fields(lines[1]);
  if (disk.size() < 6) return bad(lines[1]);
  auto [disk_mib, derr] = ParseMiB(disk[1]);
  if (derr) return {{}, derr};
  s.DiskLabel = disk[5];
  for (size_t i = 2; i < lines.size(); ++i) {
    const auto f = fields(lines[i]);
    if (f.size() < 7) return bad(lines[i]);
    PartitionDef p;
    auto [num, nerr] = ParseToInt64(f[0]);
    if (nerr || num < 1) return bad(lines[i]);
    p.Number = num;
    Err e;
    int64_t size = 0;
    std::tie(p.Start, e) = ParseMiB(f[1]);
    // Each size is parsed only while there is no error, so a later success cannot overwrite an
    // earlier failure.
    if (!e) std::tie(p.End, e) = ParseMiB(f[2]);
    if (!e) std::tie(size, e) = ParseMiB(f[3]);
    if (e) return {{}, e};
    p.Size = size;
    p.FsType = f[4];
    p.Label = f[5];
    // The report does not give the type. On an msdos table numbers 1 to 4 are the primary slots
    // and logical partitions start at 5, so the number decides.
    if (s.DiskLabel != "gpt") p.Type = num <= 4 ? "primary" : "logical";
    p.Flags = Split(f[6], ",", true, true);
    if (std::find(p.Flags.begin(), p.Flags.end(), "boot") != p.Flags.end()) s.BootParts.push_back(num);
    if (std::find(p.Flags.begin(), p.Flags.end(), "raid") != p.Flags.end()) s.RaidParts.push_back(num);
    s.Partitions.push_back(std::move(p));
  }
  // The report need not be in number order, while Start below is taken from the lowest-numbered
  // partition.
  std::sort(s.Partitions.begin(), s.Partitions.end(),
            [](const PartitionDef& a, const PartitionDef& b) { return a.Number < b.Number; });
  // One MiB of slack covers rounding and the space at the end of the disk that the last partition
  // cannot use: a disk of 953870 MiB with an end at 953869 counts as full.
  if (!s.Partitions.empty()) {
    s.Start = s.Partitions.front().Start;
    // A last partition that reaches the end of the disk was made with "100%".
    if (disk_mib - s.Partitions.back().End <= 1) s.Partitions.back().Size = -1;
  }
  return {std::move(s), {}};
}

std::pair<DiskPartitionScheme, Err> GetPartitionSchemeFromDisk(const std::string& device) {
  ExecResult r = SudoExecute(kParted, {"-s", "-m", NodePath(device), "unit", "MiB", "print"});
  if (r.err) return {{}, r.err};
  auto [scheme, err] = ParsePartedMachineReport(r.output);
  if (err) return {{}, err};
  // Without lsblk the layout is still usable, so that failure is only logged and parted's file
  // system names stay.
  auto [entries, lerr] = RunLsBlk(device, false);
  if (lerr) {
    LOG(WARNING) << "File system types of " << device << " as parted reports them: " << lerr.text();
    return {std::move(scheme), {}};
  }
  std::map<int64_t, std::string> fs;
  for (const auto& e : entries) {
    auto [disk, n] = SplitDevPath(e.GetValue("NAME"));
    if (disk == device && n > 0) fs[n] = e.GetValue("FSTYPE");
  }
  // A partition that lsblk lists takes its value even when that is empty, so parted's "ext4" can
  // become "".
  for (auto& p : scheme.Partitions) {
    if (auto it = fs.find(p.Number); it != fs.end()) p.FsType = it->second;
  }
  return {std::move(scheme), {}};
}

std::pair<std::vector<std::string>, Err> GetDevicePartitions(const std::string& device) {
  const std::filesystem::path node(device);
  // NVMe names put a "p" before the partition number: "nvme0n1p2" belongs to "nvme0n1", "sdb2" to
  // "sdb".
  const std::string prefix =
      node.filename().string() + (device.find("nvme") != std::string::npos ? "p" : "");
  std::vector<std::pair<int64_t, std::string>> found;
  std::error_code ec;
  // If the directory cannot be opened, `ec` is set and the iterator equals the end, so the loop is
  // skipped and the error is returned below.
  for (const auto& e : std::filesystem::directory_iterator(NodePath(node.parent_path().string()), ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    const std::string rest = name.substr(prefix.size());
    // A first digit of 1 to 9 leaves out "sdb0" and names with leading zeros; "sdbx" fails as
    // well.
    if (rest[0] < '1' || rest[0] > '9' || rest.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    auto [n, err] = ParseToInt64(rest);
    if (!err) found.emplace_back(n, (node.parent_path() / name).string());
  }
  if (ec) return {{}, Err("Failed to list the partitions of " + device + ": " + ec.message())};
  // Sorting the number before the path puts sdb2 ahead of sdb10, which a sort by name would not.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [n, path] : found) out.push_back(std::move(path));
  return {std::move(out), {}};
}

std::pair<std::string, int64_t> SplitDevPath(const std::string& partition) {
  size_t i = partition.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(partition[i - 1]))) --i;
  // No trailing digits means no partition number; more than 18 could overflow stoll, so such a
  // path is returned whole.
  if (i == partition.size() || partition.size() - i > 18) return {partition, 0};
  size_t cut = i;
  if (partition.find("nvme") != std::string::npos) {
    // The trailing "1" of "/dev/nvme0n1" follows an "n", so it is part of the disk name and the
    // number is 0.
    if (i == 0 || partition[i - 1] != 'p') return {partition, 0};
    cut = i - 1;
  }
  return {partition.substr(0, cut), std::stoll(partition.substr(i))};
}

bool PartitionExistOnDiskWithGivenLabel(const std::string& label, const std::string& device) {
  auto [entries, err] = RunLsBlk(device, false);
  if (err) LOG(ERROR) << err.text();
  for (const auto& e : entries) {
    // PKNAME is the parent device, so a label on the disk itself does not count.
    if (e.GetValue("PKNAME") == device && e.GetValue("LABEL") == label) return true;
  }
  return false;
}

Err PreparePartition(const std::string& partition, const std::string& slot,
                     const std::string& disk_type, const PartitionDef& def) {
  struct Maker {
    const char* program;
    // For the ext, xfs and swap makers these options force the run over existing content; for
    // mkfs.vfat "-F 32" selects the FAT size instead.
    std::vector<std::string> force;
    const char* label_option;
  };
  static const std::map<std::string, Maker> kMakers = {
      {"ext4", {"/usr/sbin/mkfs.ext4", {"-F"}, "-L"}},
      {"ext3", {"/usr/sbin/mkfs.ext3", {"-F"}, "-L"}},
      {"ext2", {"/usr/sbin/mkfs.ext2", {"-F"}, "-L"}},
      {"xfs", {"/usr/sbin/mkfs.xfs", {"-f"}, "-L"}},
      {"vfat", {"/usr/sbin/mkfs.vfat", {"-F", "32"}, "-n"}},
      {"fat32", {"/usr/sbin/mkfs.vfat", {"-F", "32"}, "-n"}},
      {"swap", {"/usr/sbin/mkswap", {"-f"}, "-L"}},
  };
  auto it = kMakers.find(def.FsType);
  if (it == kMakers.end()) {
    return Err("Unsupported file system " + def.FsType + " for partition " + partition);
  }
  std::vector<std::string> args = it->second.force;
  // An empty label drops the option too, which would otherwise take the device path as its value.
  if (!def.Label.empty()) {
    args.push_back(it->second.label_option);
    args.push_back(def.Label);
  }
  args.push_back(NodePath(partition));
  LOG(INFO) << "Making " << def.FsType << " on " << partition << " (" << disk_type << ", slot "
            << slot << ")";
  return SudoExecute(it->second.program, args).err;
}

void NotifyOsPartitionChange(const std::vector<std::string>& devices) {
  std::vector<std::string> args;
  for (const auto& d : devices) args.push_back(NodePath(d));
  // A single run takes the whole list; with no devices given, partprobe looks at all disks.
  if (ExecResult r = SudoExecute("/usr/sbin/partprobe", args); r.err) LOG(ERROR) << r.err.text();
}

}  // namespace velantra::utils
