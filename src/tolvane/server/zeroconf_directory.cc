/*
 * Keeps zeroconf records as files in one directory, so that servers sharing it can find each other
 * without a daemon. Publish encodes address, port and TXT pairs into a file named after service
 * and instance; ResolveAll scans the directory anew on each call, decodes the files of the wanted
 * service and skips malformed ones, and Resolve filters its result. Writers fill a dot-named
 * temporary file and rename it, and the scan ignores such names. mu_ guards the own address and
 * the connected flag, while the records live only on disk and stay there until revoked.
 */
#include "tolvane/server/zeroconf_directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include <glog/logging.h>

#include "open_util/net/ip6_address.h"

namespace velantra::tolvane::server {

namespace {

// File layout: the address on the first line, the port on the second,
// then one "key=value" TXT record per line.
std::string Encode(const std::string& address, uint16_t port,
                   const net::ZeroconfClientInterface::TxtRecords& txt) {
  // Nothing is escaped, so the address, keys and values must hold no newline and a key no '='.
  // Port 22222 with the pair id=7 gives the address line, then "22222" and "id=7".
  std::string out = address + "\n" + std::to_string(port) + "\n";
  for (const auto& [key, value] : txt) out += key + "=" + value + "\n";
  return out;
}

// May leave the outputs partly filled when it returns false, so callers must discard them then.
bool Decode(const std::string& content, std::string* address, uint16_t* port,
            net::ZeroconfClientInterface::TxtRecords* txt) {
  std::istringstream in(content);
  std::string port_text;
  if (!std::getline(in, *address) || !std::getline(in, port_text)) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  const long value = std::strtol(port_text.c_str(), &end, 10);
  // The range is tested on the long, before the cast could wrap 65536 to 0. Empty text needs its
  // own test: strtol stops at once on the terminator and returns 0, which would pass as port 0.
  if (port_text.empty() || *end != '\0' || errno != 0 || value < 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". One line without '='
    // rejects the whole record.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    (*txt)[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return true;
}

bool IsLinkLocal(const net::Ip6Address& ip) {
  if (ip.IsLinkLocalAddress()) return true;
  // 169.254.0.0/16, also as a mapped IPv4 address.
  const std::string& text = ip.ToString();
  // rfind with position 0 matches only at the start, which makes both tests prefix tests.
  return text.rfind("169.254.", 0) == 0 || text.rfind("::ffff:169.254.", 0) == 0;
}

void WriteFileAtomically(const std::string& dir, const std::string& name,
                         const std::string& content) {
  // The leading dot hides the file from ResolveAll, and the process id keeps servers that write
  // the same name apart.
  const std::string tmp = dir + "/." + name + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    CHECK(out) << "cannot write " << tmp;
    out << content;
  }
  // Replaces an earlier record of the same name in one step.
  CHECK_EQ(rename(tmp.c_str(), (dir + "/" + name).c_str()), 0) << std::strerror(errno);
}

}  // namespace

DirectoryZeroconfClient::DirectoryZeroconfClient(std::string dir) : dir_(std::move(dir)) {
  // An existing directory is the usual case and makes mkdir fail harmlessly. Only the last path
  // component is created, so the parent must exist.
  mkdir(dir_.c_str(), 0755);
}

DirectoryZeroconfClient::~DirectoryZeroconfClient() = default;

void DirectoryZeroconfClient::set_own_address(std::string address) {
  std::lock_guard<std::mutex> lock(mu_);
  own_address_ = std::move(address);
}

void DirectoryZeroconfClient::WriteRecord(const std::string& dir, const std::string& service_name,
                                          int64_t instance_id, const std::string& address,
                                          uint16_t port, const TxtRecords& txt_records) {
  WriteFileAtomically(dir, ConstructAvahiServiceName(service_name, instance_id),
                      Encode(address, port, txt_records));
}

// Writes content as it stands, without Encode, so it can also place a record that Decode rejects.
void DirectoryZeroconfClient::WriteRawRecord(const std::string& dir,
                                             const std::string& instance_name,
                                             const std::string& content) {
  WriteFileAtomically(dir, instance_name, content);
}

void DirectoryZeroconfClient::Publish(const std::string& service_name, int64_t instance_id,
                                      uint16_t port, const TxtRecords& txt_records) {
  // Held through the write as well: two threads publishing the same instance would share one
  // temporary name.
  std::lock_guard<std::mutex> lock(mu_);
  // The record is dropped, not kept for later; after Reconnect the caller must publish again.
  if (!connected_) return;
  WriteRecord(dir_, service_name, instance_id, own_address_, port, txt_records);
}

// Works while disconnected too. False also covers a record that was not there.
bool DirectoryZeroconfClient::Revoke(const std::string& service_name, int64_t instance_id) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string path = dir_ + "/" + ConstructAvahiServiceName(service_name, instance_id);
  return unlink(path.c_str()) == 0;
}

net::ZeroconfClientInterface::ResolveAllResult DirectoryZeroconfClient::ResolveAll(
    const std::string& service_name, bool skip_link_local) {
  ResolveAllResult results;
  {
    // The lock covers only the flag, so file reads do not hold up the other methods.
    std::lock_guard<std::mutex> lock(mu_);
    if (!connected_) return results;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir_.c_str()), &closedir);
  // A directory that cannot be opened looks the same as one without records.
  if (!d) return results;
  while (dirent* entry = readdir(d.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    const auto parsed = ParseServiceName(name);
    if (!parsed || parsed->first != service_name) continue;
    // The file may be revoked between the listing and this open; the content is then empty, Decode
    // fails on its first line and the record is skipped.
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::string address;
    uint16_t port = 0;
    TxtRecords txt;
    if (!Decode(content.str(), &address, &port, &txt)) {
      LOG(WARNING) << "Skipping malformed zeroconf record " << name;
      continue;
    }
    const auto ip = net::Ip6Address::Parse(address);
    if (!ip) {
      LOG(WARNING) << "Skipping zeroconf record " << name << " with address " << address;
      continue;
    }
    if (skip_link_local && IsLinkLocal(*ip)) continue;
    results.emplace_back(parsed->second, 0, std::make_shared<const net::TcpEndpoint>(*ip, port),
                         std::move(txt));
  }
  return results;
}

net::ZeroconfClientInterface::ResolveResult DirectoryZeroconfClient::Resolve(
    const std::string& service_name, int64_t instance_id, bool skip_link_local) {
  ResolveResult results;
  // Reads every record of the service even for one instance. The loop keeps the returned list
  // alive, so txt can be moved out of it.
  for (auto& [id, iface, endpoint, txt] : ResolveAll(service_name, skip_link_local)) {
    if (id == instance_id) results.emplace_back(iface, endpoint, std::move(txt));
  }
  return results;
}

// Stops only this client's publishing and resolving; its files stay, and other clients still find
// them.
void DirectoryZeroconfClient::Disconnect() {
  std::lock_guard<std::mutex> lock(mu_);
  connected_ = false;
}

void DirectoryZeroconfClient::Reconnect() {
  std::lock_guard<std::mutex> lock(mu_);
  connected_ = true;
}

}  // namespace velantra::tolvane::server
