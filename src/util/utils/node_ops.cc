/*
 * Changes and reads basic node settings: host name, virtualization support, memory size, the
 * free-node alert list and procfs values. Each operation stands alone and shares no state in
 * memory with the others; what they keep lives in files on the node. Most return an Err and stop
 * at the first failing step.
 */
#include "util/utils/node_ops.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <glog/logging.h>
#include <json/json.h>

#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/ip_util.h"
#include "util/utils/node_root.h"

namespace velantra::utils {
namespace {

constexpr char kHostnameFile[] = "/etc/hostname";
constexpr char kHostnameTmpFile[] = "/etc/hostname.tmp";

}  // namespace

Err SetHostname(const std::string& name) {
  if (RegularFileExists(kCustomerManagedBaseOsFile)) {
    LOG(INFO) << "Customer managed BaseOs. Skipping updating Hostname.";
    return {};
  }
  LOG(INFO) << "Setting hostname to " << name;
  // The destructor removes the temporary file on every return below, including those after a
  // failed write or copy.
  struct RemoveTmp {
    ~RemoveTmp() { SudoRemove({kHostnameTmpFile}); }
  } remove_tmp;
  if (Err e = WriteToFileWithRootPermission(kHostnameTmpFile, name + "\n")) return e;
  if (Err e = SudoExecute("/bin/cp", {NodePath(kHostnameTmpFile), NodePath(kHostnameFile)}).err) {
    LOG(ERROR) << "Failed to copy temp file to dst: " << kHostnameFile
               << " with error: " << e.text() << ".";
    return e;
  }
  // By now /etc/hostname holds the new name, so a failure here leaves the file changed while the
  // running host name may still be the old one.
  return SudoExecute("/usr/bin/hostnamectl", {"set-hostname", name}).err;
}

bool IsVirtEnabled() {
  ExecResult r = SudoExecute("virt-host-validate", {"qemu"});
  // Only a failed run whose output contains "FAIL" counts as disabled. If the tool cannot be run
  // and prints no such word, the result is true.
  if (r.err && r.output.find("FAIL") != std::string::npos) {
    LOG(ERROR) << "Virtualization is not enabled on the system. Out " << r.output << ", err "
               << r.err.text();
    return false;
  }
  return true;
}

std::pair<int64_t, Err> GetTotalMemoryInKB() {
  for (const std::string& line : ReadLines("/proc/meminfo")) {
    if (line.rfind("MemTotal:", 0) != 0) continue;
    // 9 is the length of "MemTotal:". The stream skips the padding and stops before the unit, so
    // "MemTotal:  16384256 kB" gives 16384256.
    std::istringstream in(line.substr(9));
    int64_t kb = -1;
    if (in >> kb && kb >= 0) return {kb, {}};
    return {0, Err("/proc/meminfo: unreadable MemTotal line: " + line)};
  }
  return {0, Err("/proc/meminfo: no MemTotal line")};
}

std::pair<int64_t, Err> GetTotalMemoryInGB() {
  auto [kb, err] = GetTotalMemoryInKB();
  if (err) return {0, err};
  // Dividing by 1048576 rounds down: 16384256 kB gives 15, not 16.
  return {kb >> 20, {}};
}

// Reads the whole list, rebuilds it and writes it back. An entry with the same id is replaced
// where it stands, otherwise the new one goes to the end. A read error or a malformed entry
// returns before the write, leaving the file as it was.
Err AddFreeNodeAlertInfo(int32_t id, const std::string& description, bool action) {
  auto list = OrderedJson::Array();
  bool replaced = false;
  auto entry = [&] {
    auto o = OrderedJson::Object();
    o.Add("id", Json::Value(id));
    o.Add("description", Json::Value(description));
    o.Add("action", Json::Value(action));
    return o;
  };
  if (FileExists(kFreeNodeAlertFile)) {
    auto [v, err] = ReadJsonFile(kFreeNodeAlertFile);
    if (err) return err;
    // A null document counts as an empty list.
    if (!v.isNull() && !v.isArray()) return Err(std::string(kFreeNodeAlertFile) + ": not a list");
    for (const auto& a : v) {
      const Json::Value& aid = JsonMember(a, "id");
      const Json::Value& desc = JsonMember(a, "description");
      const Json::Value& act = JsonMember(a, "action");
      if (!a.isObject() || !aid.isInt() || (!desc.isNull() && !desc.isString()) ||
          (!act.isNull() && !act.isBool())) {
        return Err(std::string(kFreeNodeAlertFile) + ": malformed entry");
      }
      if (aid.asInt() == id) {
        list.Append(entry());
        replaced = true;
        continue;
      }
      // Kept entries are rebuilt from these three fields, so other keys are lost; a missing
      // description becomes "" and a missing action false.
      auto o = OrderedJson::Object();
      o.Add("id", aid);
      o.Add("description", Json::Value(desc.isString() ? desc.asString() : ""));
      o.Add("action", Json::Value(act.isBool() && act.asBool()));
      list.Append(std::move(o));
    }
  }
  if (!replaced) list.Append(entry());
  return WriteJsonTextFile(kFreeNodeAlertFile, list.Write());
}

Err UpdateProcFsKeyValue(const std::string& path, const std::string& value) {
  std::ofstream out(NodePath(path));
  if (!out) return Err("open " + path + ": " + std::strerror(errno));
  out << value << "\n";
  // The text sits in the stream's buffer until here, so a value the kernel refuses shows up only
  // after the flush.
  out.flush();
  if (!out) return Err("write " + path + ": " + std::strerror(errno));
  return {};
}

}  // namespace velantra::utils
