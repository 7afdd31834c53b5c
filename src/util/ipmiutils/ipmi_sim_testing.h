// A simulated BMC (ipmi_sim) on <ip>:623 of the caller's network namespace,
// with an "admin" user of the given password and an "operator" user, for
// tests and benchmarks of the remote frame and of the sensor readings.
#pragma once

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/ipmiutils/ipmitool_generic.h"
#include "util/misc/subprocess.h"
#include "util/utils/exec_utils.h"

namespace velantra::ipmiutils::testing {

class IpmiSim {
 public:
  static constexpr char kProgram[] = "/usr/bin/ipmi_sim";

  ~IpmiSim() { Stop(); }

  // Loopback up, the simulator's files under `dir`, the simulator started
  // and its port bound (bounded wait). Returns what went wrong, or empty.
  // `emulation` lines (sensors and their records) follow the BMC's own.
  std::string Start(const std::string& dir, const std::string& ip, const std::string& password,
                    const std::string& emulation = "") {
    namespace fs = std::filesystem;
    for (const char* tool : {kProgram, kIpmitool, "/usr/bin/sudo", "/usr/bin/timeout"}) {
      if (::access(tool, X_OK) != 0) {
        return std::string(tool) + " is missing (scripts/install-deps installs it)";
      }
    }
    in_addr a{};
    if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) return "not an IPv4 address: " + ip;
    utils::ExecuteUtils real;
    if (real.Execute("/usr/sbin/ip", {"link", "set", "lo", "up"}).err) return "ip link set lo up";
    fs::create_directories(dir + "/state");
    Write(dir + "/lan.conf",
          "name \"testbmc\"\n"
          "set_working_mc 0x20\n"
          "  startlan 1\n"
          "    addr " + ip + " 623\n"
          "    priv_limit admin\n"
          "    allowed_auths_callback none md5\n"
          "    allowed_auths_user md5\n"
          "    allowed_auths_operator md5\n"
          "    allowed_auths_admin md5\n"
          "    guid a123456789abcdefa123456789abcdef\n"
          "  endlan\n"
          "  user 2 true \"admin\" \"" + password + "\" admin 10 md5\n"
          "  user 3 true \"operator\" \"other\" operator 10 md5\n",
          fs::perms::owner_read | fs::perms::owner_write);
    Write(dir + "/sim.emu",
          "mc_setbmc 0x20\n"
          "mc_add 0x20 0 has-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02\n"
          "mc_enable 0x20\n" + emulation,
          fs::perms::owner_read | fs::perms::owner_write);
    // The simulator does not answer Get Channel Cipher Suites, which this
    // ipmitool asks first unless a suite is named: callers run this one,
    // which names suite 3 (the frame itself stays as the node sends it).
    ipmitool_ = dir + "/ipmitool";
    Write(ipmitool_, std::string("#!/bin/sh\nexec ") + kIpmitool + " -C 3 \"$@\"\n",
          fs::perms::owner_all);
    sim_ = std::make_unique<Subprocess>(std::vector<std::string>{
        kProgram, "-c", dir + "/lan.conf", "-f", dir + "/sim.emu", "-s", dir + "/state", "-n"});
    char bound[32];
    std::snprintf(bound, sizeof bound, "%08X:%04X", a.s_addr, 623);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This thread's namespace's table (/proc/net follows the main thread).
    while (Read("/proc/thread-self/net/udp").find(bound) == std::string::npos) {
      if (!sim_->poll().running()) return "ipmi_sim ended at start (its configuration refused)";
      if (std::chrono::steady_clock::now() > until) return "ipmi_sim bound no port within 20 s";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  // The ipmitool to run against it in place of the node's.
  const std::string& ipmitool() const { return ipmitool_; }

  void Stop() {
    if (!sim_) return;
    sim_->kill();
    sim_->wait();
    sim_.reset();
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static void Write(const std::string& path, const std::string& text,
                    std::filesystem::perms mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::permissions(path, mode);
  }

  std::unique_ptr<Subprocess> sim_;
  std::string ipmitool_;
};

// A full sensor record and the sensor behind it in the simulator's
// emulation language: a threshold sensor of `entity` whose reading is
// `raw` times `m` in `unit` (18 RPM, 6 Watts); no reading when `raw` < 0.
inline std::string SensorEmulation(int record, int number, int entity, int type, int unit, int m,
                                   int raw, const std::string& name) {
  std::vector<int> b = {record & 0xff, record >> 8, 0x51, 0x01, 0, 0x20, 0x00, number, entity, 1,
                        0x7f, 0x68, type, 0x01, 0, 0, 0, 0, 0, 0, 0x00, unit, 0, 0x00, m, 0,
                        0, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        0xc0 | static_cast<int>(name.size())};
  for (char c : name) b.push_back(static_cast<unsigned char>(c));
  b[4] = static_cast<int>(b.size()) - 5;
  std::string out = "main_sdr_add 0x20";
  char hex[8];
  for (int v : b) {
    std::snprintf(hex, sizeof hex, " 0x%02x", v);
    out += hex;
  }
  out += "\n";
  if (raw >= 0) {
    const std::string n = std::to_string(number);
    out += "sensor_add 0x20 0 " + n + " " + std::to_string(type) + " 1\n";
    out += "sensor_set_value 0x20 0 " + n + " " + std::to_string(raw) + " 0\n";
  }
  return out;
}

}  // namespace velantra::ipmiutils::testing
