#include "util/ipmiutils/ipmitool_remote.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glog/logging.h>

#include "util/utils/node_root.h"

namespace velantra::ipmiutils {

RemoteIpmi NewRemoteIpmi(std::string ip, std::string username, std::string password) {
  return {std::move(ip), std::move(username), std::move(password)};
}

std::pair<std::vector<std::string>, std::string> RemoteIpmi::GetCommonArgs() const {
  std::string path = utils::NodePath("/tmp") + "/ipmiXXXXXX";
  const int fd = ::mkstemp(path.data());  // 0600
  if (fd < 0) {
    throw utils::FatalStop("Failed to create the BMC password file: " +
                           std::string(std::strerror(errno)));
  }
  size_t done = 0;
  while (done < Password.size()) {
    ssize_t n = ::write(fd, Password.data() + done, Password.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      throw utils::FatalStop("Failed to write the BMC password file " + path + ": " +
                             std::strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return {{"-I", "lanplus", "-H", Ip, "-N", "5", "-U", Username, "-f", path}, path};
}

std::pair<std::string, Err> RemoteIpmi::Run(const std::vector<std::string>& words,
                                            bool timed) const {
  auto [args, path] = GetCommonArgs();
  struct Remove {
    const std::string& path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{path};
  args.insert(args.end(), words.begin(), words.end());
  return timed ? RunTimed(args) : RunUntimed(args);
}

std::pair<bool, Err> RemoteIpmi::IsReachable() const {
  auto [out, err] = Run({"power", "status"});
  return {!err, err};
}

std::pair<IpmiFruInfo, Err> RemoteIpmi::GetIpmiFruInfo(int64_t id) const {
  auto [out, err] = Run({"fru", "print", std::to_string(id)}, /*timed=*/false);
  auto [fru, parse_err] = ParseFruInfo(out);
  fru.Id = id;
  return {fru, err ? err : parse_err};
}

std::pair<IpmiLanInfo, Err> RemoteIpmi::GetIpmiLanInfo(int64_t channel) const {
  auto [out, err] = Run({"lan", "print", std::to_string(channel)}, /*timed=*/false);
  auto [lan, parse_err] = ParseLanInfo(out);
  return {lan, err ? err : parse_err};
}

std::pair<IpmiUserList, Err> RemoteIpmi::GetIpmiUserList(int64_t channel) const {
  auto [out, err] = Run({"user", "list", std::to_string(channel)}, /*timed=*/false);
  auto [list, parse_err] = ParseUserList(out);
  list.Channel = channel;
  return {list, err ? err : parse_err};
}

}  // namespace velantra::ipmiutils
