#include "util/utils/ip_util.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstring>

#include "util/utils/node_root.h"

namespace velantra::utils {
namespace {

constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::string Dotted(const unsigned char* b) {
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, b, buf, sizeof(buf));
  return buf;
}

}  // namespace

std::optional<ParsedIp> ParseIp(const std::string& text) {
  ParsedIp ip{};
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    std::memcpy(ip.bytes, kMappedPrefix, 12);
    std::memcpy(ip.bytes + 12, v4, 4);
    ip.is_v4 = true;
    return ip;
  }
  if (inet_pton(AF_INET6, text.c_str(), ip.bytes) == 1) {
    ip.is_v4 = std::memcmp(ip.bytes, kMappedPrefix, 12) == 0;
    return ip;
  }
  return std::nullopt;
}

std::string CanonicalizeIp(const std::string& text) {
  auto ip = ParseIp(text);
  if (!ip) return "<nil>";
  if (ip->is_v4) return Dotted(ip->bytes + 12);
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, ip->bytes, buf, sizeof(buf));
  return buf;
}

std::string PrepareIpForUrlFormatting(const std::string& text) {
  auto ip = ParseIp(text);
  if (!ip) return text;
  if (ip->is_v4 && text.find(':') == std::string::npos) return Dotted(ip->bytes + 12);
  return "[" + text + "]";
}

bool RegularFileExists(const std::string& path) {
  struct stat st;
  return ::stat(NodePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace velantra::utils
