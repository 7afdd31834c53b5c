// Arbitrary bytes through the GCP mutation operations' pure pieces: the
// first byte picks one, the rest is split at NUL bytes into its inputs.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/ops/ssh_key_lines.h"
#include "kavix/cloud/connectors/gcp/ops/trigger_cloud_function_op.h"
#include "kavix/cloud/connectors/gcp/ops/update_instance_metadata_op.h"
#include "kavix/cloud/connectors/gcp/ops/update_project_metadata_op.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"

namespace {

std::vector<std::string> Pieces(const std::string& input, size_t n) {
  std::vector<std::string> out(n);
  size_t i = 0;
  for (char c : input) {
    if (c == '\0' && i + 1 < n) {
      ++i;
    } else {
      out[i] += c;
    }
  }
  return out;
}

// A user or key that a line "<user>:<key>" gives back whole when read.
bool Plain(const std::string& s) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s.front())) ||
      std::isspace(static_cast<unsigned char>(s.back()))) {
    return false;
  }
  return s.find_first_of(":\n") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  namespace gcp = velantra::kavix::cloud::gcp;
  using Op = gcp::UpdateProjectMetadataOp;
  switch (data[0] % 5) {
    case 0: {
      const auto p = Pieces(input, 3);
      const std::string& value = p[0];
      const std::string& user = p[1];
      const std::string& key = p[2];
      const std::string added = Op::MergeSshKeys(value, user, key, true);
      const std::string removed = Op::MergeSshKeys(value, user, key, false);
      // An addition keeps the value as a prefix.
      if (added.compare(0, value.size(), value) != 0) abort();
      if (Plain(user) && Plain(key)) {
        // Added, the line is there once; removed again, the other lines
        // come back as a removal alone leaves them.
        if (Op::MergeSshKeys(added, user, key, true) != added) abort();
        if (Op::MergeSshKeys(added, user, key, false) != removed) abort();
      }
      break;
    }
    case 1: {
      const auto p = Pieces(input, 2);
      if (gcp::TriggerCloudFunctionOp::IsFunctionUrlOfProject(p[0], p[1])) {
        // Accepted: https, and a host without user, port or escapes.
        if (p[0].size() < 8 || p[1].empty()) abort();
        std::string scheme = p[0].substr(0, 8);
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme != "https://") abort();
        const std::string host = p[0].substr(8, p[0].find_first_of("/?#\\", 8) - 8);
        if (host.find_first_of("@:%") != std::string::npos) abort();
      }
      break;
    }
    case 2: {
      gcp::CloudFunctionResponseBody answer;
      (void)gcp::ReadRestReply(input, &answer);
      gcp::CloudFunction function;
      (void)gcp::ReadRestReply(input, &function);
      break;
    }
    case 3: {
      // Each caller-given piece stays one path segment.
      const auto p = Pieces(input, 3);
      const std::string url = gcp::GcpMutationOp::CloudFunctionUrl(p[0], p[1], p[2]);
      size_t slashes = 0;
      for (char c : url) slashes += c == '/';
      if (slashes != 8 + !p[2].empty()) abort();
      if (url.find_first_of("?# ") != std::string::npos) abort();
      break;
    }
    case 4: {
      // The instance's ssh-keys editor under the caller's own marker.
      using Inst = gcp::UpdateInstanceMetadataOp;
      const auto p = Pieces(input, 3);
      const std::string &value = p[0], &user = p[1], &key = p[2];
      const Inst::KeyValue marker{"marker", "mine"};
      const Inst::Items original = {{"ssh-keys", value}, {"marker", "mine"}};
      Inst::Items added = original;
      const auto change = Inst::CalculateInstanceMetadata(&added, user, key, marker, true);
      Inst::Items removed = original;
      (void)Inst::CalculateInstanceMetadata(&removed, user, key, marker, false);
      if (!Plain(user) || !Plain(key)) break;
      // Added anew, the user's only line is the new one.
      int lines = 0;
      gcp::ForEachPiece(added["ssh-keys"], '\n', [&](std::string_view line) {
        const auto pieces = gcp::ReadSshKeyLine(line);
        if (change == Inst::Change::kWrite && pieces.user == user && pieces.key != key) abort();
        lines += pieces.user == user;
        return true;
      });
      if (change == Inst::Change::kWrite && lines != 1) abort();
      if (change == Inst::Change::kOtherTask) abort();
      // Removed again, the other users' lines are left in their order:
      // the original itself when it had no line of the user.
      std::string others;
      gcp::ForEachPiece(value, '\n', [&](std::string_view line) {
        if (gcp::ReadSshKeyLine(line).user == user) return true;
        if (!others.empty()) others += '\n';
        others += line;
        return true;
      });
      Inst::Items again = added;
      if (Inst::CalculateInstanceMetadata(&again, user, key, marker, false) !=
          Inst::Change::kWrite) {
        abort();
      }
      if (again["ssh-keys"] != others) abort();
      break;
    }
  }
  return 0;
}
