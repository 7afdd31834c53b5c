// The root under which the node's files are found: "/" on a node, a scratch
// directory in tests. Every node path the wrappers read or write, and every
// node path they put on a tool's argument list, goes through NodePath, so a
// test sees its scratch root in the commands and nothing reaches the real
// one. Paths handed to the wrappers are node paths (as on a node); the
// wrappers map them, callers never do.
#pragma once

#include <string>
#include <string_view>

namespace velantra::utils {

// `node_path` (absolute) under the current root; relative paths are
// returned unchanged.
std::string NodePath(std::string_view node_path);

// The current root, "/" unless a test set another.
std::string NodeRoot();

// Sets the root (an absolute directory); "" or "/" restores the real one.
void SetNodeRootForTesting(std::string root);

}  // namespace velantra::utils
