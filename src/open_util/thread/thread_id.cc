/*
 * Looks up kernel thread ids and the process's thread group id through a system call and the text
 * interface of /proc. KernelValList turns each directory entry into a number, while Get reads the
 * whole status file and hands it to ParseStatus. A /proc entry that cannot be opened ends the
 * process; ParseStatus itself reports a missing id as -1, which Get then turns into a failed
 * CHECK.
 */
#include "open_util/thread/thread_id.h"

#include <dirent.h>
#include <glog/logging.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace velantra::thread {
namespace {

// The whole text must be a number: "12a", " 12" and values beyond 32 bits fail. *out may have been
// written even then.
bool ParseInt32(std::string_view s, int32_t* out) {
  if (s.empty()) return false;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *out, 10);
  return ec == std::errc() && ptr == s.data() + s.size();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Tokens at every space and tab; adjacent separators give empty tokens.
std::vector<std::string_view> SplitSpaceTab(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  // Running to i == line.size() emits the last token, so even an empty line gives one and
  // tokens[0] exists.
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ' || line[i] == '\t') {
      tokens.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return tokens;
}

}  // namespace

int64_t ThreadId::KernelVal() { return syscall(SYS_gettid); }

std::vector<int32_t> ThreadId::KernelValList() {
  const std::string proc_task_dir = "/proc/self/task";
  DIR* dir;
  CHECK((dir = opendir(proc_task_dir.c_str())) != NULL) << strerror(errno);
  std::vector<int32_t> result;
  while (dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    int32_t tid;
    LOG_IF(FATAL, !ParseInt32(name, &tid)) << "Error parsing a valid pid from " << name;
    // The list is a snapshot: threads may start or end while the directory is read.
    result.push_back(tid);
  }
  CHECK_GE(result.size(), 1ULL);
  closedir(dir);
  return result;
}

int32_t ThreadGroupId::ParseStatus(std::string_view contents) {
  int32_t result = -1;
  while (!contents.empty()) {
    const size_t nl = contents.find('\n');
    // The newline stays on the line, so an empty line still shortens contents and the loop ends;
    // Trim drops it from the value later.
    std::string_view line = contents.substr(0, nl == std::string_view::npos ? contents.size() : nl + 1);
    contents.remove_prefix(line.size());
    auto tokens = SplitSpaceTab(line);
    std::string key(tokens[0]);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key != "tgid:") continue;
    // "Tgid:\t42\n" splits into "Tgid:" and "42\n"; a second separator would give a third token
    // and abort.
    CHECK_EQ(tokens.size(), 2ULL);
    int32_t value;
    if (!ParseInt32(Trim(tokens[1]), &value)) continue;
    CHECK_GT(value, 0);
    result = value;
    break;
  }
  return result;
}

int32_t ThreadGroupId::Get() {
  FILE* fp = fopen("/proc/self/status", "r");
  CHECK(fp) << "Could not open /proc/self/status for current process." << strerror(errno);
  std::string contents;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) contents.append(buf, n);
  CHECK(!TEMP_FAILURE_RETRY(fclose(fp))) << strerror(errno);
  const int32_t result = ParseStatus(contents);
  CHECK_GT(result, 0) << "Could not find thread group id in /proc/self/status.";
  return result;
}

}  // namespace velantra::thread
