// Test helpers of the hardware layer: node facts made from a database row,
// and a platform that records what it was asked.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "util/hal/platform_generic.h"
#include "util/hal/platform_interface.h"
#include "util/hal/product_functions.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal::testing {

// Hardware facts of a node; the reader counts how often each is read.
struct NodeFacts {
  utils::BaseboardInfo board;
  utils::Err board_err;
  utils::AllAttachedDiskInfo disks;
  utils::ProcessorInfo cpus;
  utils::MemInfo mem;
  mutable int reads[4] = {0, 0, 0, 0};

  NodeHardwareReader Reader() const {
    NodeHardwareReader r;
    r.Baseboard = [this] { ++reads[0]; return std::make_pair(board, board_err); };
    r.Disks = [this] { ++reads[1]; return disks; };
    r.Processors = [this] { ++reads[2]; return std::make_pair(cpus, utils::Err()); };
    r.Memory = [this] { ++reads[3]; return std::make_pair(mem, utils::Err()); };
    return r;
  }
  void AddDisks(utils::AttachedDiskInfo& group, uint32_t n, uint64_t bytes) {
    for (uint32_t i = 0; i < n; ++i) {
      utils::DiskInfo d;
      d.Path = "/dev/disk" + std::to_string(Count());
      d.Capacity = bytes;
      group.DiskList.push_back(d);
    }
    group.NumOfDisk = static_cast<uint32_t>(group.DiskList.size());
  }
  void AddCpus(uint32_t n, const CpuModelDef& m) {
    for (uint32_t i = 0; i < n; ++i) {
      utils::Cpu c;
      c.Manufacturer = m.Manufacturer;
      c.Version = m.Version;
      c.Speed = m.Speed;
      c.CoreCount = m.CoreCount;
      cpus.CpuList.push_back(c);
    }
    cpus.NumOfCpu = static_cast<uint32_t>(cpus.CpuList.size());
  }
  void AddDimms(uint32_t n, const DimmModelDef& m) {
    for (uint32_t i = 0; i < n; ++i) {
      utils::Dimm d;
      d.Manufacturer = m.Manufacturer;
      d.Type = m.Type;
      d.Speed = m.Speed;
      d.Size = m.Size;
      mem.DimmList.push_back(d);
    }
    mem.NumOfDimm = static_cast<uint32_t>(mem.DimmList.size());
  }
  int Count() const {
    return static_cast<int>(disks.SystemDiskInfo.DiskList.size() +
                            disks.NvmeSsdInfo.DiskList.size() +
                            disks.SataSsdInfo.DiskList.size() + disks.HddInfo.DiskList.size());
  }
};

// The hardware a database row describes (its first entries).
inline NodeFacts FactsOf(const ProductModelDef& row) {
  NodeFacts f;
  if (!row.BaseboardModelVec.empty()) f.board.ProductName = row.BaseboardModelVec[0]->Model;
  if (!row.DiskModelVec.empty()) {
    const DiskModelInfoDef& d = *row.DiskModelVec[0];
    auto add = [&](utils::AttachedDiskInfo& g, const Ref<AttachedDiskModelInfoDef>& e) {
      if (e && e->NumOfDisk && !e->DiskModels.empty()) {
        f.AddDisks(g, e->NumOfDisk, e->DiskModels[0]->Capacity);
      }
    };
    add(f.disks.SystemDiskInfo, d.SystemDiskModel);
    add(f.disks.NvmeSsdInfo, d.NvmeSsdDiskModel);
    add(f.disks.SataSsdInfo, d.SataSsdDiskModel);
    add(f.disks.HddInfo, d.HddDiskModel);
  }
  if (!row.ProcessorModelVec.empty() && !row.ProcessorModelVec[0]->CpuModels.empty()) {
    f.AddCpus(row.ProcessorModelVec[0]->NumOfCpu, *row.ProcessorModelVec[0]->CpuModels[0]);
  }
  if (!row.MemModelVec.empty() && !row.MemModelVec[0]->DimmModels.empty()) {
    f.AddDimms(row.MemModelVec[0]->NumOfDimm, *row.MemModelVec[0]->DimmModels[0]);
  }
  return f;
}

// A platform whose answers are fixed texts, recording the questions; what
// it does not fake answers as PlatformUnknown.
struct FakePlatform : PlatformUnknown {
  struct Log {
    std::vector<std::string> asked;
  };
  explicit FakePlatform(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  std::string GetChassisSerial() override { return Ask("GetChassisSerial", "CS-1"); }
  std::string GetVelantraChassisSerial() override {
    return Ask("GetVelantraChassisSerial", "VCS-1");
  }
  std::string GetVelantraNodeSerial() override { return Ask("GetVelantraNodeSerial", "VNS-1"); }
  std::string GetNodeSlot() override { return Ask("GetNodeSlot", "3"); }
  std::string GetDiskLocation(const std::string& p, const std::string& s,
                              const std::string& t) override {
    return Ask("GetDiskLocation " + p + " [" + s + "] " + t, "slot-" + p);
  }
  std::string GetDiskTier(const std::string& p, const std::string& h) override {
    return Ask("GetDiskTier " + p + " " + h, "SATA-SSD");
  }
  std::string GetDiskType(const std::string& p, const std::string& h,
                          const std::string& m) override {
    return Ask("GetDiskType " + p + " " + h + " [" + m + "]", "SataSsdDisk");
  }
  utils::Err UpgradePlatformFirmware(const std::string& fw) override {
    Ask("UpgradePlatformFirmware " + fw, "");
    return utils::Err("no firmware " + fw);
  }
  std::string GetPrimaryIfaceName() override { return Ask("GetPrimaryIfaceName", "bond0"); }
  std::vector<std::string> GetSecondaryIfaceNames() override {
    Ask("GetSecondaryIfaceNames", "");
    return {"eth0.10"};
  }
  std::string Ask(const std::string& q, const std::string& a) {
    log_->asked.push_back(q);
    return a;
  }
  std::shared_ptr<Log> log_;
};

// Registers a FakePlatform for a chassis model while it lives.
class FakePlatformScope {
 public:
  explicit FakePlatformScope(std::string chassisModel)
      : model_(std::move(chassisModel)), log_(std::make_shared<FakePlatform::Log>()) {
    RegisterPlatform(model_, [log = log_] { return std::make_unique<FakePlatform>(log); });
  }
  ~FakePlatformScope() { RegisterPlatform(model_, nullptr); }
  std::vector<std::string>& asked() { return log_->asked; }

 private:
  std::string model_;
  std::shared_ptr<FakePlatform::Log> log_;
};

// A Supermicro node of golden tool output (dmidecode, lsblk and sg_inq,
// lspci) with its sysfs entries, under the scope's root; `testdata` is the
// tool wrappers' golden directory.
inline void GoldenSupermicroNode(utils::testing::FakeExecScope& scope, const std::string& testdata) {
  auto& exec = scope.exec();
  exec.AnswerProgram("/bin/ps", {"1"});
  exec.AnswerProgram("chown", {});
  for (const char* g : {"dmidecode_supermicro.golden", "disks.golden", "lspci.golden"}) {
    exec.LoadGolden(testdata + "/" + g);
  }
  for (const auto& [d, rota] : std::vector<std::pair<std::string, std::string>>{
           {"sda", "0"}, {"sdb", "1"}, {"sdc", "0"}, {"sdd", "1"}, {"sde", "1"},
           {"nvme0n1", "0"}}) {
    scope.WriteNodeFile("/dev/" + d, "");
    scope.WriteNodeFile("/sys/block/" + d + "/queue/rotational", rota);
  }
  scope.WriteNodeFile("/sys/block/nvme0n1/device/serial", "PHLN9123004Y1P6AGN\n");
  scope.WriteNodeFile("/sys/block/nvme0n1/device/model", "INTEL SSDPE2KE016T8\n");
  scope.WriteNodeFile("/sys/block/nvme0n1/device/firmware_rev", "VDV10131\n");
}

// Answers "dmidecode -t 208" with a Dell OEM record naming a system id
// ("16 07" for 0716: little-endian after the 0xFE mark).
inline void AnswerDellSystemId(utils::testing::FakeExecutor& exec, const std::string& id_bytes) {
  exec.Answer({"/usr/bin/sudo", "-n", "/usr/sbin/dmidecode", "-t", "208"},
              {"Handle 0xD000, DMI type 208, 16 bytes\nOEM-specific Type\n\tHeader and Data:\n\t\t"
               "D0 10 00 D0 02 00 FE 00 " + id_bytes + " 00 00 00 00 00 00\n"});
}

// Tool runs but the process listings and ownership changes of file writes.
inline int HardwareToolRuns(utils::testing::FakeExecScope& scope) {
  int n = 0;
  for (const auto& line : scope.exec().CommandLines()) {
    n += line.find("/bin/ps") == std::string::npos && line.find("chown") == std::string::npos;
  }
  return n;
}

}  // namespace velantra::hal::testing
