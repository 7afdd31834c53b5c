#include "util/utils/file_util.h"

#include <dirent.h>

namespace velantra::utils {

int CountDirectoryEntries(const std::string& dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

}  // namespace velantra::utils
