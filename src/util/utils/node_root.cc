/*
 * Keeps one process-wide root prefix behind a mutex; NodePath puts it in front of absolute node
 * paths.
 */
#include "util/utils/node_root.h"

#include <mutex>

namespace velantra::utils {
namespace {

std::mutex g_mu;
std::string g_root;  // without a trailing "/"; empty is the real root

}  // namespace

std::string NodePath(std::string_view node_path) {
  if (node_path.empty() || node_path.front() != '/') return std::string(node_path);
  std::lock_guard<std::mutex> l(g_mu);
  return g_root + std::string(node_path);
}

std::string NodeRoot() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_root.empty() ? "/" : g_root;
}

// Stripping turns "/" into the empty root and keeps "/tmp/r/" plus "/dev/sdb" from getting a
// double slash.
void SetNodeRootForTesting(std::string root) {
  while (!root.empty() && root.back() == '/') root.pop_back();
  std::lock_guard<std::mutex> l(g_mu);
  g_root = std::move(root);
}

}  // namespace velantra::utils
