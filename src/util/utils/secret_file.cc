/*
 * Picks a secret from the first source that is set, reading it from disk when that source is a
 * file. Once a file is named, a failure to read it is returned as the error and no later source is
 * tried.
 */
#include "util/utils/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace velantra::utils {

std::pair<std::string, Err> ReadSecretFile(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {"", Err("Cannot open secret file " + path)};
  struct stat st;
  // Checked on the open descriptor, so the answer concerns the very file being read. Modes 0600
  // and 0400 pass the 077 mask, 0640 does not.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
    ::close(fd);
    return {"", Err("Secret file " + path +
                    " must be a regular file readable by its owner only (mode 0600)")};
  }
  std::string content;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof(buf))) > 0) content.append(buf, static_cast<size_t>(n));
  ::close(fd);
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) {
    content.pop_back();
  }
  if (content.empty()) return {"", Err("Secret file " + path + " is empty")};
  return {content, {}};
}

std::pair<std::string, Err> ResolveSecret(const std::string& flag_value, const std::string& file,
                                          const char* env_name, const std::string& built_in) {
  if (!flag_value.empty()) return {flag_value, {}};
  if (!file.empty()) return ReadSecretFile(file);
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv(env_name); env != nullptr && *env != '\0') return {env, {}};
  return {built_in, {}};
}

}  // namespace velantra::utils
