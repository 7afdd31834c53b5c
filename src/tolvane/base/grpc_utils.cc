// TLS credentials, the address-to-common-name map, file watches and the
// per-peer gRPC transports of the coordination service.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <grpcpp/grpcpp.h>
#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "open_util/net/protorpc_client_repository.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane/base/utils.h"
#include "util/base/json_util.h"
#include "util/net/file_watcher.h"
#include "util/storage/dir_util.h"
#include "util/storage/file_util.h"

// Decides, for each peer a client connects to, which certificate name the server has to show and
// which credentials go with it, and builds a transport from the two. A creator reads the
// credential files, and the name map where a per-node name is asked for, again on each call, so
// changed files count from the next transport on. A failure travels as null: unreadable files or a
// refused peer give null credentials, not a plain-text connection. Transports made by sharing
// creators meet in one process-wide channel table, guarded by a mutex. Whether a missing name is
// tolerated depends on a marker file on disk.
DECLARE_int32(sunrpc_max_message_size);

// Read by the clients' transports and by the servers' peer checks.
DEFINE_string(tolvane_node_ip_cn_map_json_file_name, "/home/velantra/data/kavix/host_mapping.json",
              "File mapping server addresses to the common names of their certificates.");

namespace velantra::tolvane {

// This flag and those below are defined inside the namespace, unlike the map file flag above, so a
// DECLARE_string for them has to sit in velantra::tolvane too.
DEFINE_string(tolvane_grpc_credentials_dir, "/home/velantra/data/tolvane/tls",
              "Directory that holds the node's gRPC TLS credential files.");
DEFINE_string(tolvane_node_key_file_name, "server.key",
              "File name of the node's private key (PEM).");
DEFINE_string(tolvane_node_cert_file_name, "server.crt",
              "File name of the node's certificate (PEM), signed by the CA.");
DEFINE_string(tolvane_ca_cert_file_name, "ca.crt", "File name of the root CA certificate (PEM).");
// Read whenever a transport is made, so a new value applies to the next transport. If it is empty,
// no name override is set.
DEFINE_string(grpc_server_default_cn, "tolvane-server.velantra.local",
              "Common name expected in a server's certificate when no per-node name is used.");
DEFINE_string(tolvane_enforce_secure_grpc_marker_file,
              "/home/velantra/data/kavix/service_identity/service_identity.json",
              "Secure gRPC is enforced while this file exists.");

using storage::FileUtil;

namespace {

// The file's bytes, null when it is missing, unreadable or empty.
ZeroCopyBuffer::Ptr ReadNonEmpty(const std::string& path) {
  if (!FileUtil::Exists(path)) return nullptr;
  ZeroCopyBuffer::Ptr buf = FileUtil::MaybeReadFile(path, -1, 0);
  if (!buf || buf->size() == 0) return nullptr;
  return buf;
}

std::string AsString(const ZeroCopyBuffer& buf) { return buf.MakeAccessor()->FetchString(-1); }

// The root certificate is what the server's chain is verified against; the key and certificate are
// what this node presents when the server asks for a client certificate.
std::shared_ptr<grpc::ChannelCredentials> SslCredentialsOf(
    const Utils::GrpcCredentialContent_& content) {
  grpc::SslCredentialsOptions opts;
  opts.pem_root_certs = content.ca_cert;
  opts.pem_private_key = content.node_key;
  opts.pem_cert_chain = content.node_cert;
  return grpc::SslCredentials(opts);
}

// TLS credentials from the files in `dir`; null (logged) when one is
// missing or empty. `content`, when given, gets the files' text.
std::shared_ptr<grpc::ChannelCredentials> TlsCredentialsFromFiles(
    const std::string& dir, const std::string& ca_cert_file_name,
    const std::string& cert_file_name, const std::string& key_file_name,
    std::shared_ptr<Utils::GrpcCredentialContent_>* content) {
  LOG(INFO) << "Grpc TLS enabled. Reading ssl credentials from " << dir;
  auto read = Utils::ReadGrpcCredentialsFromFiles(dir, ca_cert_file_name, cert_file_name,
                                                  key_file_name);
  if (!read) {
    LOG(ERROR) << "Failed to read grpc tls credentials";
    return nullptr;
  }
  VLOG(2) << "Done reading grpc tls credentials";
  auto credentials = SslCredentialsOf(*read);
  // The move comes last because the credentials are built from *read just above. On failure
  // `content` is left as the caller passed it.
  if (content) *content = std::move(read);
  return credentials;
}

// The channels of this process's sharing creators, by everything that
// shapes a connection: the target, the name expected of the server, the
// message size and the exact credentials. A new client of a server that
// another client of the process already reaches with the same identity
// takes that connection instead of a TCP and TLS handshake of its own; a
// changed certificate file makes a new key, so a new connection.
class SharedChannels {
 public:
  static SharedChannels& Get() {
    // Initialised once even if several threads arrive together, and never deleted, so the table
    // can still be used while other static objects are being destroyed at exit.
    static SharedChannels* const kChannels = new SharedChannels();
    return *kChannels;
  }

  // Returns the live channel for `key`, or stores and returns the one `make` builds. `make` runs
  // with mu_ held, so two threads asking for the same key get one channel; it must not call Find
  // itself, since the mutex is not recursive. Creating a gRPC channel does not wait for the
  // connection, which keeps the lock short.
  std::shared_ptr<grpc::Channel> Find(const std::string& key,
                                      const std::function<std::shared_ptr<grpc::Channel>()>& make) {
    std::lock_guard<std::mutex> l(mu_);
    for (auto it = channels_.begin(); it != channels_.end();) {
      // Each lookup also sweeps out dead entries, so keys of old certificates or departed peers
      // don't pile up. The entry for `key` itself is spared even when expired, as its slot is used
      // again just below.
      it = it->second.expired() && it->first != key ? channels_.erase(it) : std::next(it);
    }
    std::weak_ptr<grpc::Channel>& slot = channels_[key];
    // lock() takes a strong reference, so the channel can't disappear between the state check and
    // the return. A new key has an empty slot and gives null here. GetState(false) only looks at
    // the state and doesn't start a connection attempt.
    std::shared_ptr<grpc::Channel> channel = slot.lock();
    // A channel that failed to connect waits out its reconnect back-off,
    // while a fresh one tries at once: the transport a client makes again
    // after errors gets a fresh one, as it did when nothing was shared.
    if (!channel || channel->GetState(false) == GRPC_CHANNEL_TRANSIENT_FAILURE ||
        channel->GetState(false) == GRPC_CHANNEL_SHUTDOWN) {
      // Replacing the slot doesn't close a failed channel: whoever still holds it keeps it, while
      // later lookups get the new one.
      channel = make();
      slot = channel;
    }
    return channel;
  }

 private:
  std::mutex mu_;
  // Weak, so the table keeps no connection open by itself; a channel lives as long as somebody
  // outside holds it. A strong pointer here would keep connections to servers no longer used.
  std::map<std::string, std::weak_ptr<grpc::Channel>> channels_;
};

// The length prefix keeps the parts from running into each other: "ab" then "c" gives "2:ab1:c",
// while "a" then "bc" gives "1:a2:bc". Plain concatenation would give "abc" for both, and two
// identities could share a channel.
void AppendKeyPart(const std::string& part, std::string* key) {
  *key += std::to_string(part.size());
  *key += ':';
  *key += part;
}

}  // namespace

// All or nothing: the first file that is missing, unreadable or empty ends the read with null, so
// a non-null result has all three texts filled in.
std::shared_ptr<Utils::GrpcCredentialContent_> Utils::ReadGrpcCredentialsFromFiles(
    const std::string& dir, const std::string& ca_cert_file_name,
    const std::string& cert_file_name, const std::string& key_file_name) {
  VLOG(2) << "Grpc TLS enabled. Reading ssl credentials from " << dir;
  std::string prefix = dir;
  // "/a" becomes "/a/" and "/a/" stays as it is. An empty dir stays empty, so the names resolve
  // against the working directory and not against the root.
  if (!prefix.empty() && prefix.back() != '/') prefix += "/";
  auto content = std::make_shared<GrpcCredentialContent_>();
  auto key = ReadNonEmpty(prefix + key_file_name);
  if (!key) return nullptr;
  content->node_key = AsString(*key);
  auto cert = ReadNonEmpty(prefix + cert_file_name);
  if (!cert) return nullptr;
  content->node_cert = AsString(*cert);
  // Taken over the file's bytes as read, and kept as the raw 16-byte digest, not as hex text. The
  // private key gets no checksum.
  content->node_cert_md5 = cert->MD5Checksum(int64_t{0}, int64_t{-1});
  auto ca = ReadNonEmpty(prefix + ca_cert_file_name);
  if (!ca) return nullptr;
  content->ca_cert = AsString(*ca);
  content->ca_cert_md5 = ca->MD5Checksum(int64_t{0}, int64_t{-1});
  return content;
}

// With `insecure` set no file is touched, so the names may point nowhere. Otherwise null means
// that TLS was wanted but couldn't be set up; callers must not take it as leave to connect in
// plain text.
std::shared_ptr<grpc::ChannelCredentials> Utils::FetchGrpcChannelCredentials(
    const std::string& dir, const std::string& ca_cert_file_name,
    const std::string& cert_file_name, const std::string& key_file_name, bool insecure) {
  if (insecure) return grpc::InsecureChannelCredentials();
  return TlsCredentialsFromFiles(dir, ca_cert_file_name, cert_file_name, key_file_name, nullptr);
}

bool Utils::ReadIpToServerCommonNameMap(const std::string& filepath,
                                        const std::shared_ptr<StringMap>& map) {
  CHECK(map);
  auto buf = FileUtil::Exists(filepath) ? FileUtil::MaybeReadFile(filepath, -1, 0) : nullptr;
  if (!buf) {
    VLOG(2) << "Failed reading ip to common name map for grpc secure connect. Missing file : "
            << filepath;
    return false;
  }
  Json::Value root;
  if (!JsonUtil::ConvertStringToJSON(AsString(*buf), &root)) {
    VLOG(2) << "Failed to parse ip to cn Json file!" << filepath;
    return false;
  }
  VLOG(2) << "Parsed Json Value : " << root.toStyledString();
  // Valid JSON may still be an array or a number, and getMemberNames below may not be called on
  // those.
  if (!root.isObject()) {
    VLOG(2) << "parsed json content is not object type. file name : " << filepath;
    return false;
  }
  for (const std::string& name : root.getMemberNames()) {
    const Json::Value& value = root[name];
    // Only text names a certificate; anything else is a damaged entry.
    if (!value.isString()) {
      VLOG(2) << "Skipping non-string common name for " << name;
      continue;
    }
    VLOG(2) << "key : " << name << "value : " << value.asString();
    (*map)[name] = value.asString();
  }
  if (map->empty()) {
    VLOG(2) << "No entries found for ip to name mapping in json file : " << filepath;
    return false;
  }
  return true;
}

// The returned function holds copies of all parameters, so it may outlive the caller's strings.
// The credentials, the map, the marker and the flags are looked at anew on each call.
Utils::GrpcTransportCreator Utils::MakeGrpcTransportCreator(
    int num_threads, const std::string& dir, const std::string& ca_cert_file_name,
    const std::string& cert_file_name, const std::string& key_file_name,
    const std::string& ip_cn_map_filepath, bool insecure, bool share_channels) {
  // Looked up once and copied into the creator, so a later change of the node's address isn't
  // noticed by it.
  const std::string local_ip = GetNonVipIpAddress();
  LOG(INFO) << "Read Local server IP address : " << local_ip;
  return [=](const net::TcpEndpoint& remote,
             const void* arg) -> std::shared_ptr<net::ProtoRpcClient::Transport> {
    // `arg` is null or points to a bool that has to stay valid during the call. Null means the
    // default name, so a caller must pass false explicitly to get the per-node check.
    bool use_default_cn = arg ? *static_cast<const bool*>(arg) : true;
    VLOG(2) << "Fetching secure grpc tls credentials. use_default_cn : " << use_default_cn;
    auto cn_map = std::make_shared<StringMap>();
    // The per-node name is what ties a certificate to one node; while
    // secure gRPC is enforced a peer without one is not connected.
    bool refuse = false;
    if (!use_default_cn && !insecure) {
      if (!ReadIpToServerCommonNameMap(ip_cn_map_filepath, cn_map)) {
        if (ShouldEnforceSecureGrpc()) {
          LOG(ERROR) << "Failed to read ip to cn mapping from file : " << ip_cn_map_filepath
                     << " while secure grpc is enforced; refusing the peer";
          refuse = true;
        } else {
          LOG(WARNING) << "Failed to read ip to cn mapping from file : " << ip_cn_map_filepath
                       << "Reverting to using default cn!";
          // Also switches off the lookup further down, which would search an empty map.
          use_default_cn = true;
        }
      }
    }
    // Kept when shared: the credentials' text is part of the channel's key.
    std::shared_ptr<GrpcCredentialContent_> content;
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    if (!refuse && share_channels && !insecure) {
      credentials = TlsCredentialsFromFiles(dir, ca_cert_file_name, cert_file_name,
                                            key_file_name, &content);
    } else if (!refuse) {
      credentials = FetchGrpcChannelCredentials(dir, ca_cert_file_name, cert_file_name,
                                                key_file_name, insecure);
    }
    const net::Ip6Address& ip = remote.ip();
    // The two forms of the address matter for IPv6: the target needs brackets, as in
    // "[fe80::5]:9000", while the map's keys are bare, as in "fe80::5".
    const std::string target = ip.IpAddrStr(true) + ":" + std::to_string(remote.port());
    std::string common_name = FLAGS_grpc_server_default_cn;
    if (!use_default_cn && !refuse) {
      std::string lookup = ip.IpAddrStr(false);
      if (ip.IsLoopbackAddress()) {
        LOG(INFO) << "Loopback Address lookup on local ip : " << local_ip;
        lookup = local_ip;
      }
      // An address the map doesn't list keeps the default name while secure gRPC isn't enforced.
      // Under enforcement the credentials are dropped instead, even though they were read
      // successfully.
      auto it = cn_map->find(lookup);
      if (it != cn_map->end()) {
        common_name = it->second;
      } else if (!insecure && ShouldEnforceSecureGrpc()) {
        LOG(ERROR) << "No common name for peer " << lookup
                   << " while secure grpc is enforced; refusing the peer";
        credentials = nullptr;
      }
    }
    LOG(INFO) << "Creating ProtoRpcClientRepository to peer : " << target << " having Ip : "
              << ip.IpAddrStr(true) << " CommonName : " << common_name;
    grpc::ChannelArguments args;
    // Replies (Paxos catch-up batches among them) as large as SunRPC takes.
    args.SetMaxReceiveMessageSize(FLAGS_sunrpc_max_message_size);
    // With TLS the server's certificate is checked against this name instead of the host in
    // `target`, which is a bare address.
    if (!common_name.empty()) args.SetSslTargetNameOverride(common_name);
    if (!share_channels || !credentials) {
      // A refused peer gets a transport as well, not a null pointer. It carries null credentials
      // and reports itself as not secure.
      return std::make_shared<TolvaneGrpcClientTransport>(target, num_threads, credentials, args,
                                                          !insecure);
    }
    // Whatever is added to `args` later and shapes the connection must go into this key too, or
    // creators that differ in it would be handed the same channel.
    std::string key;
    AppendKeyPart(target, &key);
    AppendKeyPart(common_name, &key);
    AppendKeyPart(std::to_string(FLAGS_sunrpc_max_message_size), &key);
    AppendKeyPart(content->ca_cert, &key);
    AppendKeyPart(content->node_cert, &key);
    AppendKeyPart(content->node_key, &key);
    auto channel = SharedChannels::Get().Find(
        key, [&] { return grpc::CreateCustomChannel(target, credentials, args); });
    return std::make_shared<TolvaneGrpcClientTransport>(target, num_threads, std::move(channel),
                                                        !insecure);
  };
}

// Watches the parent directory and filters on the file's name, because an inotify watch on the
// file itself would follow the old inode once a new file is renamed over it. This way the file may
// also be absent at first and appear later.
std::shared_ptr<net::FileWatcher> Utils::SetWatchOnFileUpdate(
    const std::string& filepath,
    std::function<void(std::shared_ptr<ZeroCopyBuffer>)> file_updated_cb) {
  CHECK(filepath.size());
  CHECK(file_updated_cb);
  const std::string filename = DirUtil::GetFileName(filepath);
  const std::string parent_dir = DirUtil::GetParentDir(filepath);
  CHECK(!filename.empty());
  CHECK(!parent_dir.empty());
  auto ed = std::make_shared<thread::EventDriver>(1, "", 1);
  // One update can raise several events, for instance a create and then a modify, so the callback
  // may run more than once and may see an empty or half-written file before the final text.
  return std::make_shared<net::FileWatcher>(
      ed, parent_dir, std::unordered_set<std::string>{filename},
      IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_DELETE,
      [filepath, file_updated_cb](const std::string& name, uint32_t event) {
        LOG(INFO) << "file_watcher_cb called on file : " << name << "event : " << event;
        // The event only prompts a fresh look: what is reported is the file's state now. If it was
        // deleted and already written again, the delete event delivers the new content.
        if (!FileUtil::Exists(filepath)) {
          LOG(WARNING) << "[SetWatchOnFileUpdate] " << filepath << " missing!";
          file_updated_cb(nullptr);
          return;
        }
        VLOG(2) << "trying to read file : " << filepath;
        // A file that vanished or cannot be read right now reads as missing.
        file_updated_cb(FileUtil::MaybeReadFile(filepath, -1, 0));
      });
}

// Only the marker's existence counts, not its content. It is checked on each call, so creating it
// affects transports made afterwards, not those already handed out.
bool Utils::ShouldEnforceSecureGrpc() {
  return FileUtil::AnyExists(FLAGS_tolvane_enforce_secure_grpc_marker_file);
}

void Utils::SetEnforceSecureGrpc() {
  const std::string& path = FLAGS_tolvane_enforce_secure_grpc_marker_file;
  if (FileUtil::AnyExists(path)) return;
  // open() applies the umask to its mode: with umask 077, 0644 would come out as 0600, which the
  // fchmod below puts right. Failing to create the marker ends the process, so it can't carry on
  // as if enforcement were on.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  CHECK(fd >= 0) << std::strerror(errno);
  // The marker is read by other services' users: not subject to our umask.
  fchmod(fd, 0644);
  close(fd);
}

std::shared_ptr<net::ProtoRpcClientRepository> Utils::CreateGrpcClientRepository(
    std::shared_ptr<thread::EventDriver> ed, int num_threads, const std::string& dir,
    const std::string& ca_cert_file_name, const std::string& cert_file_name,
    const std::string& key_file_name, const std::string& ip_cn_map_filepath, bool insecure,
    bool share_channels) {
  GrpcTransportCreator creator = MakeGrpcTransportCreator(
      num_threads, dir, ca_cert_file_name, cert_file_name, key_file_name, ip_cn_map_filepath,
      insecure, share_channels);
  return std::make_shared<net::ProtoRpcClientRepository>(
      std::move(ed), -1, nullptr, -1, nullptr, -1, net::ProtoRpcClient::AuthTokenGetter{},
      net::ProtoRpcClient::EncryptionPairGetter{},
      [creator = std::move(creator)](std::shared_ptr<thread::EventDriver>, const net::TcpEndpoint&,
                                     const net::TcpEndpoint& server, void* context) {
        // `context` arrives in the creator as `arg`, so whoever passes a context through this
        // repository must give null or a pointer to a bool.
        return creator(server, context);
      });
}

}  // namespace velantra::tolvane
