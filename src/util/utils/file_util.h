#pragma once

#include <string>

namespace velantra::utils {

// Entries of a directory, "." and ".." and other dot names left out; 0 when
// it cannot be read.
int CountDirectoryEntries(const std::string& dir);

}  // namespace velantra::utils
