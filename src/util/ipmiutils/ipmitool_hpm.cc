#include "util/ipmiutils/ipmitool_hpm.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>

#include <gflags/gflags.h>
#include <openssl/evp.h>

#include <glog/logging.h>

#include "util/ipmiutils/ipmitool_sel.h"
#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/node_root.h"
#include "util/utils/text_util.h"

DEFINE_int64(ipmi_hpm_upgrade_timeout_secs, 3600,
             "Time limit of one HPM firmware upload; the upload is killed after it.");

namespace velantra::ipmiutils {
namespace {

bool IsComponentRow(const std::string& line) {
  for (const char* w : {"BL", "BMC", "FPGA", "BIOS", "NVRAM", "CPLD"}) {
    if (line.find(w) != std::string::npos) return true;
  }
  return false;
}

Err BadRow(const std::string& line) {
  LOG(INFO) << "Failed to Parse IPMI Hpm Output: " << line << ", err=<nil>";
  return Err("Failed to Parse IPMI Hpm Output: " + line);
}

std::vector<std::string> Tokens(const std::string& reply) {
  std::vector<std::string> out;
  for (const auto& line : utils::Split(reply, "\n", true, true)) {
    for (const auto& t : utils::Split(line, " ", true, true)) {
      for (const auto& u : utils::Split(t, "\t", true, true)) out.push_back(u);
    }
  }
  return out;
}

bool IsHexByte(const std::string& t) {
  return t.size() == 2 && std::isxdigit(static_cast<unsigned char>(t[0])) &&
         std::isxdigit(static_cast<unsigned char>(t[1]));
}

const std::vector<std::string> kOpen = {"0x2c", "0x3f", "0x00", "0x00", "0x00", "0x01",
                                        "0x02", "0x04", "0x01", "0x0a", "0x00", "0x00",
                                        "0x00", "0x00", "0x00", "0x00", "0x00"};

}  // namespace

std::pair<utils::PlatformFirmwareInfo, Err> ParseHpmComponents(const std::string& output) {
  utils::PlatformFirmwareInfo info;
  for (const auto& line : OutputLines(output)) {
    if (!IsComponentRow(line)) continue;
    auto p = utils::Split(line, "|", true, false);
    if (p.size() != 7) return {{}, BadRow(line)};
    info.PlatformFirmwareList.push_back({p[2], p[3], p[4]});
  }
  return {info, {}};
}

std::pair<std::pair<bool, bool>, Err> ParseHpmUpgradeMarks(const std::string& output) {
  bool upgrade = false, cold = false;
  for (const auto& line : OutputLines(output)) {
    if (!IsComponentRow(line)) continue;
    auto p = utils::Split(line, "|", true, false);
    if (p.size() != 7) return {{upgrade, cold}, BadRow(line)};
    upgrade = upgrade || p[1].find('^') != std::string::npos;
    cold = cold || p[1].find('*') != std::string::npos;
  }
  return {{upgrade, cold}, {}};
}

utils::PlatformFirmwareInfo GetPlatformFirmwareInfoFromIpmi() {
  auto [out, err] = RunTimed({"hpm", "check"});
  if (err) {
    LOG(INFO) << "Failed to execute " << kIpmitool << ", err=" << err.text();
    return {};
  }
  return ParseHpmComponents(out).first;
}

std::pair<bool, bool> CheckFirmwareForUpgradeViaIpmi(const std::string& file_path) {
  auto [out, err] = RunTimed({"hpm", "check", file_path});
  if (err) {
    LOG(INFO) << "Failed to execute " << kIpmitool << ", err=" << err.text();
    return {false, false};
  }
  auto [marks, parse_err] = ParseHpmUpgradeMarks(out);
  if (marks.first) LOG(INFO) << file_path << " can be used for upgrade";
  if (marks.second) LOG(INFO) << file_path << " needs cold reset after upgrade";
  return marks;
}

std::pair<std::string, Err> CheckFirmwareViaIpmi() {
  auto r = RunTimed({"hpm", "check"});
  if (r.second) LOG(INFO) << "Check platform firmware failed with error: " << r.second.text();
  return r;
}

std::pair<std::string, Err> ActivateFirmwareViaIpmi() {
  auto r = RunTimed({"hpm", "activate"});
  if (r.second) LOG(INFO) << "Activate platform firmware failed with error: " << r.second.text();
  return r;
}

std::pair<std::string, Err> DecodeCredentialPart(const std::string& reply, size_t count) {
  const auto t = Tokens(reply);
  if (t.size() < 3 + count) {
    return {"", Err("BMC credential reply of " + std::to_string(t.size()) + " bytes, " +
                    std::to_string(3 + count) + " expected")};
  }
  std::string bytes;
  for (size_t i = 3; i < 3 + count; ++i) {
    if (!IsHexByte(t[i])) return {"", Err("BMC credential reply holds a byte that is not hex")};
    bytes.push_back(static_cast<char>(std::stoi(t[i], nullptr, 16)));
  }
  return {bytes, {}};
}

std::pair<std::string, std::string> CreateDynamicIpmiCredential() {
  auto [open, err] = SendRawCommand(kOpen);
  if (err) {
    LOG(INFO) << err.text();
    return {"", ""};
  }
  const auto t = Tokens(open);
  if (t.size() < 2 || !IsHexByte(t[1])) {
    LOG(INFO) << "BMC credential handle missing in the reply";
    return {"", ""};
  }
  const std::string handle = "0x" + t[1];
  std::string parts[2];
  const std::pair<const char*, size_t> kSteps[2][2] = {{{"0x02", 8}, {"0x03", 7}},
                                                       {{"0x04", 10}, {"0x05", 5}}};
  for (int k = 0; k < 2; ++k) {
    std::string first, second;
    // The second part is asked for first, as the BMC expects.
    for (int j = 1; j >= 0; --j) {
      auto [reply, e] = SendRawCommand({"0x2c", "0x3f", "0x00", handle, kSteps[k][j].first});
      if (e) {
        LOG(INFO) << e.text();
        return {"", ""};
      }
      auto [text, de] = DecodeCredentialPart(reply, kSteps[k][j].second);
      if (de) {
        LOG(INFO) << de.text();
        return {"", ""};
      }
      (j == 0 ? first : second) = text;
    }
    parts[k] = first + second;
  }
  return {parts[0], parts[1]};
}

std::pair<std::optional<RemoteIpmi>, Err> CreateDynamicRemoteIpmi(int64_t channel) {
  auto [lan, lan_err] = GetIpmiLanInfo(channel);
  if (lan_err) return {std::nullopt, lan_err};
  auto [user, password] = CreateDynamicIpmiCredential();
  RemoteIpmi bmc = NewRemoteIpmi(lan.Ip, user, password);
  if (bmc.IsReachable().first) return {bmc, {}};
  LOG(INFO) << "Unable to connect to IPMI Channel " << channel << " IP " << lan.Ip
            << " using dynamic username " << user << " for firmware upgrade.";
  return {std::nullopt, Err("Unable to use IPMI Channel " + std::to_string(channel) + " IP " +
                            lan.Ip + " dynamic seesion for firmware upgrade.\n")};
}

std::string ParseIpmb0Address(const std::string& output) {
  std::string addr = "0x00";
  for (const auto& line : OutputLines(output)) {
    if (line.starts_with("IPMB-0 Address") && line.find(':') != std::string::npos) {
      addr = utils::GetPropertyValueOrPanic(line, "IPMB-0 Address", ":");
    }
  }
  return addr;
}

std::pair<std::string, Err> GetIpmb0Address() {
  auto [out, err] = RunTimed({"picmg", "addrinfo"});
  if (err) return {"", err};
  return {ParseIpmb0Address(out), {}};
}

namespace {

// The SHA-256 of the file in lower-case hex; empty when it cannot be read.
std::string Sha256Hex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  char buf[1 << 16];
  while (in.read(buf, sizeof(buf)) || in.gcount() > 0) {
    EVP_DigestUpdate(ctx, buf, static_cast<size_t>(in.gcount()));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);
  if (in.bad()) return "";
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof(two), "%02x", md[i]);
    hex += two;
  }
  return hex;
}

Err CheckImageDigest(const std::string& image) {
  const std::string local = utils::NodePath(image);
  auto [sums, err] = utils::ReadFile(image + ".sha256");
  if (err) return Err("Refusing firmware image " + image + ": no checksum file " + image + ".sha256");
  const auto words = utils::Split(utils::TrimWhitespace(sums), " ", true, true);
  std::string want = words.empty() ? "" : words.front();
  for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string got = Sha256Hex(local);
  if (got.empty()) return Err("Refusing firmware image " + image + ": it cannot be read");
  if (want != got) {
    return Err("Refusing firmware image " + image + ": its SHA-256 " + got +
               " does not match the checksum file");
  }
  return {};
}

}  // namespace

std::pair<std::string, Err> RemoteIpmi::UpgradeFirmwareViaIpmi(const std::string& file_path) const {
  if (Err e = CheckImageDigest(file_path)) {
    LOG(ERROR) << e.text();
    return {"", e};
  }
  auto [args, path] = GetCommonArgs();
  struct Remove {
    const std::string& path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{path};
  std::vector<std::string> tool = {kIpmitool};
  tool.insert(tool.end(), args.begin(), args.end());
  for (const char* w : {"hpm", "upgrade"}) tool.push_back(w);
  tool.push_back(utils::NodePath(file_path));
  utils::PipelineResult r = utils::ExecutePipedCommands(
      {{"echo", {"yes"}}, {"sudo", tool}},
      {.time_limit = utils::Seconds(static_cast<double>(FLAGS_ipmi_hpm_upgrade_timeout_secs))});
  if (r.err) {
    LOG(INFO) << "Failed to execute IPMI hpm upgrade command echo yes | sudo "
              << utils::MaskedCommandLine(kIpmitool, args);
    return {"", r.err};
  }
  return {r.output, {}};
}

}  // namespace velantra::ipmiutils
