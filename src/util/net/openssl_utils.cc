/*
 * Fetches the certificate a TLS server presents and formats its digest as colon-separated hex.
 * GetThumbPrint does the work for both public functions: it parses the URL, resolves the host,
 * connects to the first address that answers, performs the handshake, then hashes the certificate.
 * A positive timeout selects the non-blocking, epoll-based paths, while zero or less uses plain
 * blocking calls. Failures travel back as false plus a text in error_msg, and the thumbprint is
 * written only after the digest has succeeded.
 */
#include "util/net/openssl_utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <glog/logging.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "open_util/base/openssl_api_wrapper.h"
#include "open_util/base/string_util.h"
#include "open_util/net/transport_endpoint.h"
#include "util/net/dns_resolver.h"

namespace velantra::net {
namespace {

constexpr char url_prefix[] = "https://";

std::string ErrnoText() {
  return std::to_string(errno) + " :" + strerror(errno);
}

// Splits "https://host[:port]" (lower-cased) into host and port; an empty
// host on a parse failure.
std::pair<std::string, int> GetHostNamePort(const std::string& url) {
  std::string rest = ToLower(url);
  if (rest.rfind(url_prefix, 0) == 0) rest.erase(0, sizeof(url_prefix) - 1);
  const auto parsed = TryParseEndpoint(rest);
  if (!parsed) return {"", 0};
  const auto& [host, port_text] = *parsed;
  if (port_text.empty()) return {host, 443};
  int port = 0;
  // Outside the 16-bit range the port would wrap onto another one.
  if (!ToInteger<int>(port_text.c_str(), &port, 10) || port < 1 ||
      port > 65535) {
    return {"", 0};
  }
  return {host, port};
}

int64_t NowMsecs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Owns one descriptor and closes it on scope exit; a negative value means it owns nothing. Copying
// is disabled because two owners would close the same number twice.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Drives the handshake on a connected socket and returns 1 on success or -1 on failure. There is
// one epoll set per direction, so a wait wakes only for the direction the handshake asked for. The
// socket is left in non-blocking mode.
int SslConnectWithTimeout(SSL* ssl, int fd, int timeout_secs,
                          std::string* error_msg) {
  ScopedFd read_epoll(epoll_create1(EPOLL_CLOEXEC));
  if (read_epoll.get() < 0) {
    *error_msg = "epoll_create failed. Error Code " + std::to_string(errno) +
                 " : " + strerror(errno);
    return -1;
  }
  epoll_event ev = {};
  // With edge triggering, data that arrives between SSL_connect and epoll_wait stays pending in
  // the set and is not missed. A stale edge costs just one more SSL_connect call.
  ev.events = EPOLLIN | EPOLLET;
  ev.data.fd = fd;
  if (epoll_ctl(read_epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
    *error_msg = "epoll_ctl failed. Error Code " + ErrnoText();
    return -1;
  }
  ScopedFd write_epoll(epoll_create1(EPOLL_CLOEXEC));
  if (write_epoll.get() < 0) {
    *error_msg = "epoll_create failed. Error Code " + ErrnoText();
    return -1;
  }
  ev.events = EPOLLOUT | EPOLLET;
  if (epoll_ctl(write_epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
    *error_msg = "epoll_ctl failed. Error Code " + ErrnoText();
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    *error_msg = "Could not get the socket properties. Error code " + ErrnoText();
    return -1;
  }
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    *error_msg = StringPrintf(
        "Could not set the socket properties. Existing properties: 0x%x New "
        "properties: 0x%xError code %s",
        flags, flags | O_NONBLOCK, ErrnoText().c_str());
    return -1;
  }
  const int64_t limit_msecs = static_cast<int64_t>(timeout_secs) * 1000;
  const int64_t start_msecs = NowMsecs();
  for (;;) {
    const int64_t elapsed_msecs = NowMsecs() - start_msecs;
    // This exit sets no message; the caller appends its own text, so error_msg still ends up
    // non-empty.
    if (elapsed_msecs > limit_msecs) return -1;
    const int rc = SSL_connect(ssl);
    if (rc == 1) return 1;
    // Must directly follow SSL_connect on the same thread, because it also looks at that thread's
    // OpenSSL error queue.
    const int kind = SSL_get_error(ssl, rc);
    // Each wait gets only what remains of the limit: with 5 seconds allowed and 1200 ms used, it
    // is 3800 ms.
    const int wait_msecs =
        static_cast<int>(std::max<int64_t>(0, limit_msecs - elapsed_msecs));
    epoll_event out = {};
    if (kind == SSL_ERROR_WANT_READ) {
      const int n = epoll_wait(read_epoll.get(), &out, 1, wait_msecs);
      if (n < 0) {
        *error_msg = "Socket read failed. Error code " + std::to_string(errno) +
                     " : " + strerror(errno);
        return -1;
      }
      if (n == 0) {
        *error_msg = "Reading from socket timed out. Error code " + ErrnoText();
        return -1;
      }
    } else if (kind == SSL_ERROR_WANT_WRITE) {
      const int n = epoll_wait(write_epoll.get(), &out, 1, wait_msecs);
      if (n < 0) {
        *error_msg = "Socket write error. Error code " + ErrnoText();
        return -1;
      }
      if (n == 0) {
        *error_msg = "Writing to socket timed out. Error code " + ErrnoText();
        return -1;
      }
    } else {
      *error_msg = "SSL handshake was not successful. Error code " +
                   std::to_string(kind) + ". ";
      return -1;
    }
  }
}

// Connects `fd` to `addr`, waiting at most `timeout_msecs` when `bounded`.
bool ConnectWithTimeout(int fd, const sockaddr* addr, socklen_t len,
                        bool bounded, int64_t timeout_msecs) {
  // Without a limit the socket stays in blocking mode and the kernel decides when to give up.
  if (!bounded) return connect(fd, addr, len) == 0;
  const int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  bool connected = connect(fd, addr, len) == 0;
  if (!connected && errno == EINPROGRESS) {
    ScopedFd ep(epoll_create1(EPOLL_CLOEXEC));
    epoll_event ev = {};
    ev.events = EPOLLOUT;
    ev.data.fd = fd;
    if (ep.get() >= 0 && epoll_ctl(ep.get(), EPOLL_CTL_ADD, fd, &ev) == 0 &&
        epoll_wait(ep.get(), &ev, 1, static_cast<int>(timeout_msecs)) == 1) {
      // A socket also becomes writable when the connect has failed, so readiness alone proves
      // nothing; SO_ERROR holds the outcome, and it is copied to errno for the caller's log line.
      int so_error = 0;
      socklen_t so_len = sizeof(so_error);
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len);
      connected = so_error == 0;
      if (!connected) errno = so_error;
    } else {
      errno = ETIMEDOUT;
    }
  }
  // The original flags come back on success and on failure alike, so a bounded connect does not
  // change the socket's mode for its caller.
  fcntl(fd, F_SETFL, flags);
  return connected;
}

// Tries each address of the name in the resolver's order (a name often has
// an IPv6 and an IPv4 address, and a server may listen on only one), all
// within the one time limit. Returns the connected socket or -1, with the
// addresses tried in `tried`.
int ConnectToAnyAddress(const std::vector<DnsResolver::AddressPtr>& addresses,
                        int port, int timeout_secs, std::string* tried) {
  // One deadline covers all addresses: with a limit of 10 seconds, if the first address uses 4,
  // the second gets at most 6. When timeout_secs is not positive the deadline is computed but
  // ignored.
  const int64_t deadline_msecs =
      NowMsecs() + static_cast<int64_t>(timeout_secs) * 1000;
  for (const auto& address : addresses) {
    const int64_t left_msecs = deadline_msecs - NowMsecs();
    if (timeout_secs > 0 && left_msecs <= 0) break;
    const bool v6 = address->IsV6Address();
    sockaddr_storage storage = {};
    socklen_t len;
    const std::string addr_text = address->IpAddrStr(false);
    // The address is noted before the socket is made, so the error text also lists addresses that
    // failed at that step; those skipped after the deadline are absent.
    if (!tried->empty()) *tried += ", ";
    *tried += addr_text;
    if (v6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
      sin6->sin6_family = AF_INET6;
      sin6->sin6_port = htons(port);
      // The IPv6 bytes are already in network order and are copied as they are, whereas the IPv4
      // value is an integer that needs htonl.
      sin6->sin6_addr = address->addr();
      len = sizeof(*sin6);
    } else {
      auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
      sin->sin_family = AF_INET;
      sin->sin_port = htons(port);
      sin->sin_addr.s_addr = htonl(address->Ip4AddrInt());
      len = sizeof(*sin);
    }
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A host without support for this address family may still reach the next address.
    if (fd < 0) continue;
    if (ConnectWithTimeout(fd, reinterpret_cast<sockaddr*>(&storage), len,
                           timeout_secs > 0, left_msecs)) {
      // Ownership of the descriptor passes to the caller, which must close it.
      return fd;
    }
    // Logged before the close, which could overwrite errno.
    VLOG(1) << "Cannot connect to " << addr_text << ":" << port << ": "
            << strerror(errno);
    close(fd);
  }
  return -1;
}

// An empty url or a null output pointer ends the process. The connect and the handshake are each
// given the full timeout_secs, so a limit of 5 can take about 10 seconds, plus the name lookup,
// which has no limit here.
bool GetThumbPrint(const std::string& url, const EVP_MD* digest,
                   std::string* thumbprint, std::string* error_msg,
                   int timeout_secs) {
  CHECK(!url.empty());
  CHECK(thumbprint);
  CHECK(error_msg);
  OpenSSLUtils::Init();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(
      SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!ctx) {
    *error_msg = "Unable to create a new SSL context structure";
    return false;
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
  if (!ssl) {
    *error_msg = "Unable to create a new SSL connection structure";
    return false;
  }
  const auto [host, port] = GetHostNamePort(url);
  if (host.empty()) {
    *error_msg =
        "Error while parsing the hostname and port number from the URL: " + url;
    return false;
  }
  const auto addresses = DnsResolver::MayBeResolveAllIp(host);
  if (addresses.empty()) {
    *error_msg = "Cannot resolve hostname " + host;
    return false;
  }
  std::string tried;
  ScopedFd sock(ConnectToAnyAddress(addresses, port, timeout_secs, &tried));
  if (sock.get() < 0) {
    *error_msg = "Error: Cannot connect to host " + host + ":" +
                 std::to_string(port) + " ip: " + tried;
    return false;
  }
  // SSL_set_fd does not take ownership of the descriptor: `sock` closes it, and must stay alive as
  // long as the handshake uses it.
  SSL_set_fd(ssl.get(), sock.get());
  // Name-based hosts present the certificate of the name asked for.
  if (!Ip6Address::Parse(host)) SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  const int rc = timeout_secs > 0
                     ? SslConnectWithTimeout(ssl.get(), sock.get(), timeout_secs,
                                             error_msg)
                     : SSL_connect(ssl.get());
  if (rc != 1) {
    *error_msg += "Could not SSL connect to " + url + ", error: " +
                  std::to_string(rc);
    // Entries left in the thread's error queue could mislead a later SSL_get_error on an unrelated
    // connection.
    ERR_clear_error();
    return false;
  }
  // The get1 call returns a reference of its own, which X509_free has to release.
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      SSL_get1_peer_certificate(ssl.get()), &X509_free);
  if (!cert) {
    *error_msg = "Could not get certificate from " + url;
    return false;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (X509_digest(cert.get(), digest, md, &md_len) != 1) {
    *error_msg = "Could not get extract the digest from the certificate";
    return false;
  }
  for (unsigned int i = 0; i < md_len; ++i) {
    // The colon goes before every byte but the first, so bytes 0a ff 03 become "0a:ff:03". The
    // text is added to whatever the string already holds, so callers normally pass an empty one.
    if (i > 0) thumbprint->push_back(':');
    StringPrintf(thumbprint, "%02x", md[i]);
  }
  return true;
}

}  // namespace

void OpenSSLUtils::Init() { OpenSSLApiWrapper::Singleton(); }

bool OpenSSLUtils::GetSHA1ThumbPrint(const std::string& url,
                                     std::string* sha1_thumbprint,
                                     std::string* error_msg, int timeout_secs) {
  return GetThumbPrint(url, EVP_sha1(), sha1_thumbprint, error_msg,
                       timeout_secs);
}

bool OpenSSLUtils::GetSHA256ThumbPrint(const std::string& url,
                                       std::string* sha256_thumbprint,
                                       std::string* error_msg,
                                       int timeout_secs) {
  // 32 digest bytes give 64 hex digits and 31 colons, hence 95 characters; the 20 bytes of SHA-1
  // give 40 + 19 = 59.
  return GetThumbPrint(url, EVP_sha256(), sha256_thumbprint, error_msg,
                       timeout_secs);
}

}  // namespace velantra::net
