// Service identity: where this process's TLS key, certificate and root CA
// come from (the node's files or the SPIRE workload's SVID files), and the
// watches that tell the transports when those files were rotated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <gflags/gflags_declare.h>
#include <grpcpp/security/server_credentials.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"

DECLARE_bool(use_spire_service_identity);
DECLARE_string(spire_service_identity_key);
DECLARE_string(spire_service_identity_cert);
DECLARE_string(svid_bundle_file_name);
DECLARE_string(ssl_credentials_dir);
DECLARE_string(ssl_key_file_name);
DECLARE_string(ssl_cert_file_name);
DECLARE_string(ca_cert_file_name);
DECLARE_int32(certificate_rotate_reload_sleep_in_secs);

namespace velantra::net {
class FileWatcher;
}  // namespace velantra::net
namespace velantra::thread {
class EventDriver;
}  // namespace velantra::thread

namespace velantra {

class Identity {
 public:
  struct CertificateTrustChain {
    std::string pem_root_certs;
    std::vector<grpc::SslServerCredentialsOptions::PemKeyCertPair> pem_key_cert_pairs;
    std::string filepath_to_watch;
  };
  using ChainPtr = std::shared_ptr<const CertificateTrustChain>;

  virtual ~Identity() = default;

  virtual std::string FilepathToWatchForCertChanges() const = 0;

  // This identity's chain, with the current ca_cert_file_name.
  std::shared_ptr<CertificateTrustChain> ReadCertificateChain() const;

  static std::shared_ptr<CertificateTrustChain> ReadCertificateChain(
      const std::string& ssl_credentials_dir, const std::string& ssl_key_file_name,
      const std::string& ssl_cert_file_name, const std::string& ca_cert_file_name);

  // Servers always present the node certificates.
  static std::shared_ptr<CertificateTrustChain> GetGrpcServerParams();
  static std::shared_ptr<CertificateTrustChain> GetGrpcClientParams(bool use_node_identity);

  // Null when the file cannot be opened or read whole.
  static std::shared_ptr<ZeroCopyBuffer> MaybeReadFile(const std::string& filepath,
                                                       int64_t length = -1, int64_t offset = 0);

  // "spiffe://<cluster id>/<service>", or empty.
  static std::string GetSslTargetName(std::string service_name);
  static std::string GetSslTargetNameFromFile(const std::string& cluster_id_path,
                                              const std::string& service_name);

  static int64_t RegisterCertFileChanges(std::string filepath, std::function<void()> callback);
  static bool CancelCertFileWatch(int64_t watch_id);

  // Whether the chain's first key and certificate parse as PEM and belong
  // together. A rotation that is still being written fails this.
  static bool KeyMatchesCertificate(const CertificateTrustChain& chain);

  const std::string& ssl_credentials_dir() const { return ssl_credentials_dir_; }
  bool usable() const { return usable_; }

  static constexpr char kClusterIdPath[] = "/home/velantra/data/cluster_id.json";

 protected:
  std::string ssl_credentials_dir_;
  std::string ssl_cert_file_name_;
  std::string ssl_key_file_name_;
  bool usable_ = false;
};

class NodeIdentity : public Identity {
 public:
  NodeIdentity();
  static NodeIdentity* Singleton();
  std::string FilepathToWatchForCertChanges() const override;
};

class SpireIdentity : public Identity {
 public:
  // The process-wide identity takes the schema default base path, this
  // program's short name and the kernel's FIPS switch.
  SpireIdentity(const std::string& base_path, const std::string& program_short_name,
                bool restricted_crypto_mode);
  // Null when the SPIRE identity is not usable.
  static SpireIdentity* Singleton();
  std::string FilepathToWatchForCertChanges() const override;
};

class FileWatcherRegistry {
 public:
  static FileWatcherRegistry* Singleton();

  int64_t RegisterWatch(std::string filepath, std::function<void()> callback);
  bool CancelCertFileWatch(int64_t watch_id);

  FileWatcherRegistry() = default;
  ~FileWatcherRegistry();
  FileWatcherRegistry(const FileWatcherRegistry&) = delete;
  FileWatcherRegistry& operator=(const FileWatcherRegistry&) = delete;

 private:
  struct FileWatcherState {
    explicit FileWatcherState(std::string path) : filepath(std::move(path)) {}
    std::string filepath;
    std::unordered_map<int64_t, std::function<void()>> callbacks;
    std::shared_ptr<net::FileWatcher> file_watcher;
    std::shared_ptr<thread::EventDriver> ed;
    // Bumped by every event; only the delivery scheduled by the latest event
    // of a burst runs.
    int64_t event_generation = 0;
  };

  void HandleChange(const std::string& filepath);
  void Deliver(const std::string& filepath, int64_t generation);

  std::unordered_map<std::string, std::shared_ptr<FileWatcherState>> watcher_states_;
  int64_t last_watch_id_ = 0;
  thread::SpinLock lock_{""};
  thread::CallbackMuter callback_muter_;
};

// Boost.Filesystem's parent path and last element; empty on error.
std::string GetParentDir(const std::string& path);
std::string GetFileName(const std::string& path);

namespace net {

class TLSTransportInterface {
 public:
  virtual ~TLSTransportInterface() = default;
  // Handshakes that start after the call use 'chain'.
  virtual void ReloadCerts(std::shared_ptr<const Identity::CertificateTrustChain> chain) = 0;
};

}  // namespace net
}  // namespace velantra
