/*
 * Turns the text of /proc/cpuinfo and /proc/meminfo, plus the sysinfo call, into core counts, flag
 * words and byte figures. The parsers take a path, and the MachineInfo methods feed them the real
 * /proc files. Processor facts go through one CpuInfo built on first use, while the memory figures
 * keep no state between calls.
 */
#include "open_util/base/machine_info.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glog/logging.h>

#include "open_util/base/string_util.h"

namespace velantra {

namespace machine_info_internal {

namespace {

// The order must match MachineInfo::CPUFlag, because a word's position here becomes its index in
// CpuInfo::flags: "avx" is at 4, the value of kAVX.
constexpr const char* kFlagWords[] = {"sse2", "ssse3", "sse4_1",
                                      "sse4_2", "avx", "avx2"};

void CloseOrDie(FILE* fp) {
  PCHECK(!TEMP_FAILURE_RETRY(fclose(fp)));
}

}  // namespace

CpuInfo ReadCpuInfo(const char* path) {
  CpuInfo info;
  FILE* fp = fopen(path, "r");
  PCHECK(fp) << "Could not open " << path << ".";
  // Whole lines: a flags line of a modern processor runs past a thousand
  // characters, and a fixed buffer would cut words and drop the rest.
  char* line = nullptr;
  size_t capacity = 0;
  int processors_seen = 0;
  while (getline(&line, &capacity, fp) != -1) {
    if (strncmp(line, "processor", 9) == 0) {
      ++info.num_cores;
      ++processors_seen;
      continue;
    }
    if (strncmp(line, "flags", 5) != 0) continue;
    size_t words = 0;
    bool warned = false;
    for (const auto& word : Split(line + 5, " \t\n", false, true)) {
      if (word == ":") continue;
      ++words;
      // A word that is new to the set shows a difference only from the second processor on, since
      // the first one fills the empty set.
      if (info.flag_set.insert(word).second && processors_seen > 1 && !warned) {
        LOG(WARNING) << "Flags are different across cores";
        warned = true;
      }
    }
    // Catches the opposite case, a core that lacks flags seen earlier: with four words in the
    // union and two on this line, 4 != 2. This relies on a line not repeating a word.
    if (info.flag_set.size() != words) {
      LOG(WARNING) << "Flags are different across cores";
    }
  }
  free(line);
  CloseOrDie(fp);
  for (int i = 0; i < 6; ++i) {
    info.flags[i] = info.flag_set.count(kFlagWords[i]) > 0;
  }
  return info;
}

int64_t ParseMemInfoField(const char* path, const std::string& field,
                          bool must_exist) {
  FILE* fp = fopen(path, "r");
  PCHECK(fp) << "Could not open " << path << ".";
  int64_t result = -1;
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, fp) != -1) {
    const auto words = Split(line, " \t\n", false, true);
    // The whole first word must match, colon included, so "MemTotal" does not find "MemTotal:". A
    // matching line whose second word is not a number is passed over and the search goes on.
    if (words.empty() || words[0] != field || words.size() < 2) continue;
    int64_t value = -1;
    if (ToInteger<int64_t>(words[1].c_str(), &value, 10)) {
      CHECK_GE(value, 0);
      result = value;
      break;
    }
  }
  free(line);
  CloseOrDie(fp);
  if (must_exist) {
    CHECK_GE(result, 0) << "Could not read the field " << field
                        << " from the output of " << path << ".";
  }
  return result;
}

// The first lookup may fail without harm, as -1 selects the fallback sum. The fallback fields must
// exist, because a -1 from one of them would quietly lower the sum.
int64_t MemAvailableBytes(const char* meminfo_path) {
  const int64_t available =
      ParseMemInfoField(meminfo_path, "MemAvailable:", false);
  if (available >= 0) return available * 1024;
  int64_t sum = 0;
  for (const char* field :
       {"MemFree:", "Active(file):", "Inactive(file):", "SReclaimable:"}) {
    sum += ParseMemInfoField(meminfo_path, field, true);
  }
  return sum * 1024;
}

}  // namespace machine_info_internal

namespace {

const machine_info_internal::CpuInfo& ProcCpuInfo() {
  // Never deleted, so the reference handed out by CPUCoreFlagSet stays valid even while static
  // objects are destroyed at exit.
  static const auto* info =
      new machine_info_internal::CpuInfo(machine_info_internal::ReadCpuInfo("/proc/cpuinfo"));
  return *info;
}

}  // namespace

int MachineInfo::NumCPUCores() { return ProcCpuInfo().num_cores; }

const std::unordered_set<std::string>& MachineInfo::CPUCoreFlagSet() {
  return ProcCpuInfo().flag_set;
}

bool MachineInfo::HasCPUFlag(CPUFlag flag) {
  const int index = static_cast<int>(flag);
  if (index < 0 || index > 5) return false;
  return ProcCpuInfo().flags[index];
}

int64_t MachineInfo::MemTotalBytes() {
  struct sysinfo info;
  PCHECK(!sysinfo(&info));
  // totalram counts units of mem_unit bytes. The cast comes first so that the product is computed
  // in 64 bits even where unsigned long has 32.
  return static_cast<int64_t>(info.totalram) * info.mem_unit;
}

int64_t MachineInfo::MemAvailableBytes() {
  return machine_info_internal::MemAvailableBytes("/proc/meminfo");
}

}  // namespace velantra
