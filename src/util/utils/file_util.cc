#include "util/utils/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <glog/logging.h>
#include <json/reader.h>
#include <json/writer.h>

#include "util/utils/exec_utils.h"
#include "util/utils/node_root.h"

namespace velantra::utils {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

std::string LowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int CountDirectoryEntries(const std::string& dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(NodePath(path).c_str(), &st) == 0 || errno != ENOENT;
}

bool DirExists(const std::string& path) {
  struct stat st;
  return ::stat(NodePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsDirEmpty(const std::string& path) {
  DIR* d = ::opendir(NodePath(path).c_str());
  if (d == nullptr) return false;
  bool empty = true;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

void CreateDir(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = NodePath(path);
  std::filesystem::create_directories(p, ec);
  if (!ec) {
    std::filesystem::permissions(p, static_cast<std::filesystem::perms>(0775), ec);
  }
  if (ec) throw FatalStop("Failed to create dir " + path + " with error:" + ec.message());
}

std::pair<std::string, Err> ReadFile(const std::string& path) {
  std::ifstream in(NodePath(path), std::ios::binary);
  if (!in) return {"", Err("open " + path + ": " + ErrnoText(errno))};
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return {"", Err("read " + path + ": " + ErrnoText(errno))};
  return {s.str(), {}};
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(NodePath(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

Err WriteToFileWithRootPermission(const std::string& destination, const std::string& bytes) {
  auto fail = [](const std::string& text) {
    LOG(ERROR) << text;
    return Err(text);
  };
  std::string tmp = NodePath("/tmp") + "/fileXXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return fail("Remove temp file failed with error: " + ErrnoText(errno));
  size_t done = 0;
  int write_errno = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_errno = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (write_errno == 0 && (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 ||
                           ::fsync(fd) != 0)) {
    write_errno = errno;
  }
  ::close(fd);
  if (write_errno != 0) {
    ::unlink(tmp.c_str());
    return fail("Failed to write data into temp file: " + tmp + " with error: " +
                ErrnoText(write_errno) + ".");
  }
  const std::string dest = NodePath(destination);
  const std::string copy = dest + "." + std::filesystem::path(tmp).filename().string() + ".tmp";
  if (Err e = SudoExecute("/bin/cp", {tmp, copy}).err) {
    ::unlink(tmp.c_str());
    return fail("Failed to move temp file to dst: " + destination + " with error: " + e.text() +
                ".");
  }
  if (Err e = SudoExecute("/usr/bin/mv", {copy, dest}).err) {
    SudoExecute("/bin/rm", {"-f", copy});
    ::unlink(tmp.c_str());
    return fail("Move file from " + copy + " back to " + destination + " failed with error: " +
                e.text() + ".");
  }
  if (Err e = SudoExecute("chmod", {"644", dest}).err) {
    ::unlink(tmp.c_str());
    return fail("Change write permission for " + destination + " failed with error: " +
                e.text() + ".");
  }
  if (::unlink(tmp.c_str()) != 0) {
    return fail("Remove temp file " + tmp + " failed with error: " + ErrnoText(errno));
  }
  return {};
}

std::pair<std::vector<std::string>, Err> GetFilesList(const std::string& dir,
                                                      const std::vector<std::string>& include,
                                                      const std::vector<std::string>& exclude) {
  if (!DirExists(dir)) {
    LOG(ERROR) << "Directory not exist: " << dir;
    return {{}, Err("Dir: " + dir + " not exist.")};
  }
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(NodePath(dir), ec)) {
    names.push_back(e.path().filename().string());
  }
  if (ec) {
    LOG(ERROR) << "File path glob failed with error: " << ec.message();
    return {{}, Err(ec.message())};
  }
  std::sort(names.begin(), names.end());
  if (include.empty() && exclude.empty()) return {names, {}};
  std::vector<std::string> out;
  const std::string base = dir.ends_with("/") ? dir : dir + "/";
  for (const auto& n : names) {
    const std::string full = base + n;
    auto holds = [&](const std::string& w) { return full.find(w) != std::string::npos; };
    if (std::any_of(include.begin(), include.end(), holds) &&
        std::none_of(exclude.begin(), exclude.end(), holds)) {
      out.push_back(n);
    }
  }
  return {out, {}};
}

std::string FileNameWithoutExt(const std::string& path) {
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

OrderedJson::OrderedJson(const Json::Value& scalar) : scalar_(scalar) {}

OrderedJson& OrderedJson::Add(const std::string& key, OrderedJson value) {
  members_.emplace_back(key, std::move(value));
  return *this;
}

OrderedJson& OrderedJson::Append(OrderedJson value) {
  items_.push_back(std::move(value));
  return *this;
}

std::string OrderedJson::Write() const {
  std::string out;
  WriteTo(out, 0);
  return out;
}

void OrderedJson::WriteTo(std::string& out, int depth) const {
  const std::string pad(depth + 1, ' '), close_pad(depth, ' ');
  if (kind_ == kScalar) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    out += Json::writeString(b, scalar_);
    return;
  }
  const bool object = kind_ == kObject;
  const size_t n = object ? members_.size() : items_.size();
  out += object ? '{' : '[';
  if (n == 0) {
    out += object ? '}' : ']';
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    out += i == 0 ? "\n" : ",\n";
    out += pad;
    if (object) {
      out += Json::valueToQuotedString(members_[i].first.c_str()) + ": ";
      members_[i].second.WriteTo(out, depth + 1);
    } else {
      items_[i].WriteTo(out, depth + 1);
    }
  }
  out += "\n" + close_pad + (object ? '}' : ']');
}

const Json::Value& JsonMember(const Json::Value& object, const std::string& key) {
  static const Json::Value kNull;
  if (!object.isObject()) return kNull;
  if (object.isMember(key)) return object[key];
  const std::string want = LowerCase(key);
  for (const auto& name : object.getMemberNames()) {
    if (LowerCase(name) == want) return object[name];
  }
  return kNull;
}

std::pair<Json::Value, Err> ReadJsonFile(const std::string& path) {
  struct stat st;
  if (::stat(NodePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return {{}, Err("File " + path + " does not exist!")};
  }
  auto [text, err] = ReadFile(path);
  if (err) return {{}, Err("Failed to read " + path + ".")};
  Json::CharReaderBuilder b;
  Json::Value v;
  std::string errs;
  std::istringstream in(text);
  if (!Json::parseFromStream(b, in, &v, &errs)) {
    return {{}, Err("Failed to parse Json with err=" + TrimWhitespace(errs) + ".")};
  }
  return {v, {}};
}

Err WriteJsonTextFile(const std::string& path, const std::string& text) {
  const std::string dest = NodePath(path);
  const std::string tmp = dest + ".tmp";
  auto fail = [&](const std::string& cause) {
    const std::string t = "Failed to write " + path + " with error " + cause + ".";
    LOG(INFO) << t;
    return Err(t);
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(ErrnoText(errno));
  // Whatever the umask, readable by all and writable by the owner alone.
  if (::fchmod(fd, 0644) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(ErrnoText(e));
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return fail(ErrnoText(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return fail(ErrnoText(errno));
  if (::rename(tmp.c_str(), dest.c_str()) != 0) return fail(ErrnoText(errno));
  SudoExecuteOrPanic("chown", {"velantra.velantra", dest});
  return {};
}

}  // namespace velantra::utils
