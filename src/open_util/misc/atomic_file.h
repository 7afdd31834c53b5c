// Crash-safe replacement of a whole file: the data goes to a temporary file
// in the same directory, which is synced and then renamed over the target,
// so a reader sees either the old or the new content, never a torn one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace velantra::misc {

// Returns false (logged at ERROR with the system error) when any step fails;
// the target is then unchanged and the temporary file removed.
bool WriteFileAtomically(const std::string& path, std::string_view data,
                         mode_t mode);

}  // namespace velantra::misc
