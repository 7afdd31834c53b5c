// Security identifiers between their text form and the record form.

#include <cerrno>
#include <cstdlib>
#include <string>

#include <glog/logging.h>

#include "configs/cluster_config.h"

namespace velantra::configs {
namespace {

// The leading decimal number of a token, with the standard conversion's
// leniency (leading blanks and a sign, trailing characters ignored); false
// for a token without a number or one out of range.
bool LeadingLong(const std::string& token, long* value) {
  const char* begin = token.c_str();
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  *value = parsed;
  return true;
}

bool LeadingUnsigned(const std::string& token, uint64_t* value) {
  const char* begin = token.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  *value = parsed;
  return true;
}

}  // namespace

std::string ClusterConfig::ConvertProtoSidToStringSid(const ClusterConfigProto::SID& sid_proto) {
  const std::string& bytes = sid_proto.identifier_authority();
  uint64_t authority = 0;
  for (size_t i = 0; i < 6; ++i) {
    const uint8_t byte = i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0;
    authority = (authority << 8) | byte;
  }
  std::string text =
      "S-" + std::to_string(sid_proto.revision_level()) + "-" + std::to_string(authority);
  for (const uint32_t sub_authority : sid_proto.sub_authority()) {
    text += "-" + std::to_string(sub_authority);
  }
  return text;
}

bool ClusterConfig::ConvertStringSidToProtoSid(const std::string& sid_str,
                                               ClusterConfigProto::SID* sid_proto) {
  CHECK(sid_proto);
  std::vector<std::string> tokens;
  size_t start = 0;
  while (true) {
    const size_t dash = sid_str.find('-', start);
    tokens.push_back(sid_str.substr(start, dash == std::string::npos ? dash : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  if (tokens.size() < 3 || tokens[0] != "S") {
    LOG(ERROR) << "Invalid format for SID: " << sid_str;
    return false;
  }
  // Every number is read before the record changes, so a bad part leaves
  // it as it was.
  long revision = 0;
  uint64_t authority = 0;
  std::vector<uint32_t> sub_authorities;
  bool numbers_ok = LeadingLong(tokens[1], &revision) && revision >= INT32_MIN &&
                    revision <= INT32_MAX && LeadingUnsigned(tokens[2], &authority);
  for (size_t i = 3; numbers_ok && i < tokens.size(); ++i) {
    uint64_t sub_authority = 0;
    numbers_ok = LeadingUnsigned(tokens[i], &sub_authority);
    sub_authorities.push_back(static_cast<uint32_t>(sub_authority));
  }
  if (!numbers_ok) {
    LOG(ERROR) << "Invalid format for SID: " << sid_str;
    return false;
  }
  std::string bytes(6, '\0');
  for (int i = 5; i >= 0; --i) {
    bytes[i] = static_cast<char>(authority & 0xff);
    authority >>= 8;
  }
  sid_proto->set_revision_level(static_cast<int32_t>(revision));
  sid_proto->set_identifier_authority(bytes);
  sid_proto->clear_sub_authority();
  for (const uint32_t sub_authority : sub_authorities) sid_proto->add_sub_authority(sub_authority);
  return true;
}

bool ClusterConfig::ConstructProtoSid(int revision_level, const std::string& identifier_authority,
                                      const std::vector<uint32_t>& sub_authorities,
                                      ClusterConfigProto::SID* sid_proto) {
  CHECK(sid_proto);
  if (identifier_authority.size() != 6) return false;
  sid_proto->Clear();
  sid_proto->set_revision_level(revision_level);
  sid_proto->set_identifier_authority(identifier_authority);
  for (const uint32_t sub_authority : sub_authorities) sid_proto->add_sub_authority(sub_authority);
  return true;
}

bool ClusterConfig::SidsAreEqual(const ClusterConfigProto::SID& a,
                                 const ClusterConfigProto::SID& b) {
  if (a.revision_level() != b.revision_level() ||
      a.identifier_authority() != b.identifier_authority() ||
      a.sub_authority_size() != b.sub_authority_size()) {
    return false;
  }
  for (int i = 0; i < a.sub_authority_size(); ++i) {
    if (a.sub_authority(i) != b.sub_authority(i)) return false;
  }
  return true;
}

bool ClusterConfig::SidsAreEqual(const ClusterConfigProto::SID& a, const std::string& b) {
  ClusterConfigProto::SID converted;
  if (!ConvertStringSidToProtoSid(b, &converted)) {
    LOG(ERROR) << "Failed to convert the input SID string " << b;
    return false;
  }
  return SidsAreEqual(a, converted);
}

}  // namespace velantra::configs
