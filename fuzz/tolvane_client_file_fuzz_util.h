// A scratch file for the client's file readers: made once in a fresh temp
// dir, removed with it when the fuzzer exits.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane_client_fuzz {

inline const std::string& ScratchPath(const char* name) {
  static std::string dir;
  static const std::string path = [name] {
    char templ[] = "/tmp/tolvane_client_fuzz.XXXXXX";
    if (!mkdtemp(templ)) abort();
    dir = templ;
    atexit([] {
      unlink(ScratchPath(nullptr).c_str());
      rmdir(dir.c_str());
    });
    return dir + "/" + name;
  }();
  return path;
}

inline void WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

}  // namespace tolvane_client_fuzz
