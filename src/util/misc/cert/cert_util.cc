/*
 * Loads the TLS key, certificate and root CA of this process, builds SPIFFE target names, and
 * reports rotations of the files. NodeIdentity and SpireIdentity only supply a directory, file
 * names and the path to watch; the reading is shared in Identity. A file event goes to
 * HandleChange, which schedules Deliver after a quiet period, and Deliver runs the registered
 * callbacks once key and certificate match. The registry's map, ids and event generations are
 * guarded by lock_, which is released while files are read. Flags must be parsed before the first
 * use of a singleton, because the identities copy some of them when they are built.
 */
#include "util/misc/cert/cert_util.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "configs/node_config.pb.h"
#include "open_util/base/security_util.h"
#include "open_util/thread/event_driver.h"
#include "util/net/file_watcher.h"

// Read when the SPIRE singleton is first built; a later change does not alter the identity already
// chosen.
DEFINE_bool(use_spire_service_identity, true,
            "Set to true when Spire service identities can be used. Note, the service should be "
            "capable of ID rotation on TTL expiries.");
DEFINE_string(spire_service_identity_key, "svid_key.pem", "File name of the SPIRE private key.");
DEFINE_string(spire_service_identity_cert, "svid.pem",
              "File name of the SPIRE certificate chain.");
DEFINE_string(svid_bundle_file_name, "svid_bundle.pem",
              "File name of the SPIRE trust bundle, watched for rotations.");
DEFINE_string(ssl_credentials_dir, "/home/velantra/data/tolvane/rootca",
              "Directory of the node certificate files.");
DEFINE_string(ssl_key_file_name, "server.key", "File name of the node private key.");
DEFINE_string(ssl_cert_file_name, "server.crt", "File name of the node certificate chain.");
DEFINE_string(ca_cert_file_name, "ca.crt", "File name of the root CA certificate.");
// The wait starts again with each event, so this is the quiet time required after the last one.
// Negative values count as zero.
DEFINE_int32(certificate_rotate_reload_sleep_in_secs, 10,
             "Specifies the  value of the time a server/client has  to wait after inotify on the "
             "certificate is triggered.");

namespace velantra {

namespace {

// Turns a missing, unreadable or empty file into an empty string, so that callers need only one
// test.
std::string ReadWhole(const std::string& path) {
  auto buf = Identity::MaybeReadFile(path);
  return buf ? buf->ToString() : std::string();
}

}  // namespace

// Directory, key name and certificate name were fixed when the identity was built. A disabled
// SpireIdentity has them empty and would stop at the checks below, which is why its Singleton
// returns null instead.
std::shared_ptr<Identity::CertificateTrustChain> Identity::ReadCertificateChain() const {
  return ReadCertificateChain(ssl_credentials_dir_, ssl_key_file_name_, ssl_cert_file_name_,
                              FLAGS_ca_cert_file_name);
}

std::shared_ptr<Identity::CertificateTrustChain> Identity::ReadCertificateChain(
    const std::string& ssl_credentials_dir, const std::string& ssl_key_file_name,
    const std::string& ssl_cert_file_name, const std::string& ca_cert_file_name) {
  // An empty directory or name is a configuration error and aborts the process, while a missing or
  // empty file only yields null, since it can occur in the middle of a rotation. The contents are
  // not parsed here; KeyMatchesCertificate does that.
  CHECK(ssl_credentials_dir.length() != 0);
  CHECK(ssl_cert_file_name.length() != 0);
  CHECK(ssl_key_file_name.length() != 0);
  LOG(INFO) << "TLS enabled. Reading ssl credentials from " << ssl_credentials_dir;
  const std::string key = ReadWhole(ssl_credentials_dir + "/" + ssl_key_file_name);
  if (key.empty()) return nullptr;
  const std::string cert = ReadWhole(ssl_credentials_dir + "/" + ssl_cert_file_name);
  if (cert.empty()) return nullptr;
  auto chain = std::make_shared<CertificateTrustChain>();
  grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
  pair.private_key = key;
  pair.cert_chain = cert;
  chain->pem_key_cert_pairs.push_back(std::move(pair));
  chain->pem_root_certs = ReadWhole(ssl_credentials_dir + "/" + ca_cert_file_name);
  if (chain->pem_root_certs.empty()) return nullptr;
  return chain;
}

std::shared_ptr<Identity::CertificateTrustChain> Identity::GetGrpcServerParams() {
  NodeIdentity* node = NodeIdentity::Singleton();
  auto chain = node->ReadCertificateChain();
  if (!chain) return nullptr;
  // ReadCertificateChain leaves this field empty; the caller needs it to register a watch for the
  // same identity.
  chain->filepath_to_watch = node->FilepathToWatchForCertChanges();
  return chain;
}

std::shared_ptr<Identity::CertificateTrustChain> Identity::GetGrpcClientParams(
    bool use_node_identity) {
  const Identity* identity = nullptr;
  // SPIRE wins over the node files unless the caller asks for the node identity. The choice is
  // made before reading: if the SPIRE files then fail to load, the result is null and not the node
  // chain.
  if (!use_node_identity && SpireIdentity::Singleton() != nullptr) {
    LOG(INFO) << "Return spire params.";
    identity = SpireIdentity::Singleton();
  } else if (NodeIdentity::Singleton()->usable()) {
    LOG(INFO) << "Return node params.";
    identity = NodeIdentity::Singleton();
  } else {
    return nullptr;
  }
  auto chain = identity->ReadCertificateChain();
  if (!chain) return nullptr;
  chain->filepath_to_watch = identity->FilepathToWatchForCertChanges();
  return chain;
}

// A negative length means from offset to the end of the file: with 100 bytes and offset 40, 60 are
// read. If nothing remains to be read, the result is an empty buffer, not null.
std::shared_ptr<ZeroCopyBuffer> Identity::MaybeReadFile(const std::string& filepath,
                                                        int64_t length, int64_t offset) {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from leaking into programs started by this process.
    fd = ::open(filepath.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    LOG(INFO) << "Unable to open file: " << filepath;
    return nullptr;
  }
  auto close_fd = [fd] {
    while (::close(fd) != 0 && errno == EINTR) {
    }
  };
  if (length < 0) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    length = end < 0 ? 0 : static_cast<int64_t>(end) - offset;
  }
  auto buf = std::make_shared<ZeroCopyBuffer>(0);
  if (length > 0) {
    if (!buf->ReadFromDescriptor(fd, length, offset)) {
      close_fd();
      return nullptr;
    }
    // A short read, for example when the file shrank after its size was taken, is a failure, so
    // callers do not get a truncated key or certificate.
    if (buf->size() < length) {
      LOG(ERROR) << "Error while reading from file: " << filepath
                 << "\nExpected read size: " << length << "\nActual read size: " << buf->size();
      close_fd();
      return nullptr;
    }
  }
  close_fd();
  return buf;
}

std::string Identity::GetSslTargetName(std::string service_name) {
  return GetSslTargetNameFromFile(kClusterIdPath, service_name);
}

std::string Identity::GetSslTargetNameFromFile(const std::string& cluster_id_path,
                                               const std::string& service_name) {
  auto buf = MaybeReadFile(cluster_id_path);
  if (!buf) {
    VLOG(2) << "Cluster id json file is not present";
    return std::string();
  }
  const std::string text = buf->ToString();
  Json::Value value;
  Json::Reader reader;
  if (!reader.parse(text, value, /*collectComments=*/false)) {
    LOG(ERROR) << "Failed to parse cluster_id.json file.";
    return std::string();
  }
  VLOG(2) << "Parsed Json Value : " << value.toStyledString();
  // Must come before the member lookup, because jsoncpp does not allow looking up a name in an
  // array or a plain value.
  if (!value.isObject()) {
    LOG(ERROR) << "Parsed json content is not object type.";
    return std::string();
  }
  const Json::Value& id = value["id"];
  // Only a JSON string is taken as the id; asString alone would also convert numbers.
  const std::string id_text = id.isString() ? id.asString() : std::string();
  std::string name = "spiffe://" + id_text + "/" + service_name;
  LOG(INFO) << name;
  return name;
}

// The returned id is what CancelCertFileWatch takes to remove this callback.
int64_t Identity::RegisterCertFileChanges(std::string filepath, std::function<void()> callback) {
  return FileWatcherRegistry::Singleton()->RegisterWatch(std::move(filepath),
                                                         std::move(callback));
}

bool Identity::CancelCertFileWatch(int64_t watch_id) {
  return FileWatcherRegistry::Singleton()->CancelCertFileWatch(watch_id);
}

bool Identity::KeyMatchesCertificate(const CertificateTrustChain& chain) {
  if (chain.pem_key_cert_pairs.empty()) return false;
  const auto& pair = chain.pem_key_cert_pairs.front();
  // The BIO reads straight from the string without copying, so the chain must stay unchanged until
  // the BIO is freed.
  BIO* cert_bio = BIO_new_mem_buf(pair.cert_chain.data(), static_cast<int>(pair.cert_chain.size()));
  BIO* key_bio =
      BIO_new_mem_buf(pair.private_key.data(), static_cast<int>(pair.private_key.size()));
  // Reads only the first certificate in the text, so the one belonging to the key must come before
  // any intermediates.
  X509* cert = cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
  const bool ok = cert != nullptr && key != nullptr && X509_check_private_key(cert, key) == 1;
  // These OpenSSL free functions accept null, so one cleanup path serves every partial failure
  // above.
  EVP_PKEY_free(key);
  X509_free(cert);
  BIO_free(key_bio);
  BIO_free(cert_bio);
  return ok;
}

NodeIdentity::NodeIdentity() {
  ssl_credentials_dir_ = FLAGS_ssl_credentials_dir;
  ssl_cert_file_name_ = FLAGS_ssl_cert_file_name;
  ssl_key_file_name_ = FLAGS_ssl_key_file_name;
  // Set without looking at the files; if they are missing, ReadCertificateChain returns null
  // later.
  usable_ = true;
}

NodeIdentity* NodeIdentity::Singleton() {
  // Built once, on first use, and never deleted, so it stays valid for threads that still run
  // during process exit.
  static NodeIdentity* const instance = new NodeIdentity();
  return instance;
}

std::string NodeIdentity::FilepathToWatchForCertChanges() const {
  // The key file stands for the whole node set. RotatedPairLooksComplete recognises it by
  // comparing the name with this same flag.
  return ssl_credentials_dir_ + "/" + FLAGS_ssl_key_file_name;
}

SpireIdentity::SpireIdentity(const std::string& base_path, const std::string& program_short_name,
                             bool restricted_crypto_mode) {
  if (!FLAGS_use_spire_service_identity || restricted_crypto_mode) {
    LOG(INFO) << "Spire identities disabled.";
    // Leaves usable_ false, so clients use the node identity.
    return;
  }
  ssl_credentials_dir_ = base_path + "/" + program_short_name;
  ssl_cert_file_name_ = FLAGS_spire_service_identity_cert;
  ssl_key_file_name_ = FLAGS_spire_service_identity_key;
  struct stat st;
  // Only the existence of both files is tested, and only here. Files that appear after
  // construction do not make the identity usable.
  if (::stat((ssl_credentials_dir_ + "/" + ssl_cert_file_name_).c_str(), &st) == 0 &&
      ::stat((ssl_credentials_dir_ + "/" + ssl_key_file_name_).c_str(), &st) == 0) {
    usable_ = true;
    LOG(INFO) << "Using spire certificates.";
  } else {
    LOG(INFO) << "Using node certificates.";
  }
}

SpireIdentity* SpireIdentity::Singleton() {
  static SpireIdentity* const instance = [] {
    if (!FLAGS_use_spire_service_identity) {
      // The constructor returns before it uses its arguments when the flag is off, so empty ones
      // will do.
      return new SpireIdentity("", "", false);
    }
    configs::NodeConfigProto fresh;
    return new SpireIdentity(fresh.spire_service_identity_base_path(),
                             program_invocation_short_name, SecurityUtil::IsDodinModeEnabled());
  }();
  // The decision is made once, so a null result stays null for the life of the process.
  return instance->usable() ? instance : nullptr;
}

std::string SpireIdentity::FilepathToWatchForCertChanges() const {
  // The bundle serves only as the signal that a rotation has finished; the root certificates are
  // read from ca_cert_file_name.
  return ssl_credentials_dir_ + "/" + FLAGS_svid_bundle_file_name;
}

FileWatcherRegistry* FileWatcherRegistry::Singleton() {
  static FileWatcherRegistry* const instance = new FileWatcherRegistry();
  return instance;
}

FileWatcherRegistry::~FileWatcherRegistry() {
  // The wrapped handlers hold a raw pointer to this object. They have to be muted and waited for
  // before the states they use are destroyed.
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  watcher_states_.clear();
}

int64_t FileWatcherRegistry::RegisterWatch(std::string filepath, std::function<void()> callback) {
  thread::ScopedSpinLocker locker(&lock_);
  const int64_t id = ++last_watch_id_;
  // Paths are compared as text. The first registration of a path creates its watcher; later ones
  // only add a callback to it.
  auto& state = watcher_states_[filepath];
  if (!state) {
    state = std::make_shared<FileWatcherState>(filepath);
    LOG(INFO) << "Created a new file watcher to watch: " << filepath;
    const std::string filename = GetFileName(filepath);
    CHECK(!filename.empty());
    const std::string parent_dir = GetParentDir(filepath);
    // A bare name such as "server.key" has no parent directory and aborts here, so callers must
    // pass a path with a directory.
    CHECK(!parent_dir.empty());
    std::function<void(const std::string&, uint32_t)> handler =
        [this, filepath](const std::string&, uint32_t) { HandleChange(filepath); };
    callback_muter_.Wrap(&handler);
    state->ed = std::make_shared<thread::EventDriver>(1, "", 1);
    // The directory is watched, filtered by file name, because a rename puts a new inode in place
    // and an inotify watch on the file itself would stay with the old one. IN_MOVED_TO reports
    // such a rename.
    state->file_watcher = std::make_shared<net::FileWatcher>(
        state->ed, parent_dir, std::unordered_set<std::string>{filename},
        IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_DELETE, std::move(handler));
  }
  state->callbacks.emplace(id, std::move(callback));
  return id;
}

bool FileWatcherRegistry::CancelCertFileWatch(int64_t watch_id) {
  thread::ScopedSpinLocker locker(&lock_);
  // Ids are unique across all paths, so the first hit ends the search. The watcher stays even
  // without callbacks and is reused by the next registration of its path.
  for (auto& [path, state] : watcher_states_) {
    if (state->callbacks.erase(watch_id) > 0) return true;
  }
  return false;
}

// A file written in place fires several events, the first one mid-write.
// Delivery waits until the file has been quiet for the reload delay.
void FileWatcherRegistry::HandleChange(const std::string& filepath) {
  std::shared_ptr<thread::EventDriver> ed;
  int64_t generation;
  {
    thread::ScopedSpinLocker locker(&lock_);
    auto it = watcher_states_.find(filepath);
    if (it == watcher_states_.end()) return;
    // Makes deliveries scheduled earlier stale. With a 10 second delay and events at 0, 1 and 3
    // seconds, the deliveries at 10 and 11 find generation 3 instead of their own and return; the
    // one at 13 goes on.
    generation = ++it->second->event_generation;
    ed = it->second->ed;
  }
  const int delay_msecs = std::max(0, FLAGS_certificate_rotate_reload_sleep_in_secs) * 1000;
  std::function<void()> deliver = [this, filepath, generation] { Deliver(filepath, generation); };
  // Wrapped so that the destructor's muting also covers deliveries still waiting for their delay.
  callback_muter_.Wrap(&deliver);
  ed->Add(std::move(deliver), delay_msecs);
}

namespace {

// The key and certificate files that a rotation signalled by 'filepath'
// replaces: the node key sits beside the node certificate; the SPIRE bundle
// beside the SVID and its key.
bool RotatedPairLooksComplete(const std::string& filepath, std::string* dir) {
  *dir = GetParentDir(filepath);
  const std::string name = GetFileName(filepath);
  std::string key_name, cert_name;
  if (name == FLAGS_ssl_key_file_name) {
    key_name = FLAGS_ssl_key_file_name;
    cert_name = FLAGS_ssl_cert_file_name;
  } else if (name == FLAGS_svid_bundle_file_name) {
    key_name = FLAGS_spire_service_identity_key;
    cert_name = FLAGS_spire_service_identity_cert;
  } else {
    // Any other watched file has no known partner to compare with, so its changes are passed on
    // unchecked.
    return true;
  }
  // A missing or empty root CA file also fails here, as the chain is then null.
  auto chain = Identity::ReadCertificateChain(*dir, key_name, cert_name, FLAGS_ca_cert_file_name);
  return chain && Identity::KeyMatchesCertificate(*chain);
}

}  // namespace

void FileWatcherRegistry::Deliver(const std::string& filepath, int64_t generation) {
  {
    thread::ScopedSpinLocker locker(&lock_);
    auto it = watcher_states_.find(filepath);
    // A newer event has arrived since this delivery was scheduled, and its own delivery will do
    // the work.
    if (it == watcher_states_.end() || it->second->event_generation != generation) return;
  }
  LOG(INFO) << "Change detected for filepath: " << filepath;
  // Callers reread the chain and stop the process on a bad one; hand them
  // only a complete, matching pair. The next event of the writer retries.
  std::string dir;
  if (!RotatedPairLooksComplete(filepath, &dir)) {
    LOG(ERROR) << "Certificate files in " << dir
               << " are incomplete or do not match; keeping the current ones.";
    return;
  }
  thread::ScopedSpinLocker locker(&lock_);
  // Looked up again because the lock was released while the files were read, and the earlier
  // iterator may no longer be valid.
  auto it = watcher_states_.find(filepath);
  if (it == watcher_states_.end()) return;
  for (const auto& [id, cb] : it->second->callbacks) {
    // Handed to the locker instead of being called here, since a callback that registers or
    // cancels a watch takes this same lock. The map is unordered, so callbacks must not rely on
    // their order.
    locker.RegisterReleaseOrDestructionCallback(cb);
  }
}

// "/a/b/server.key" gives "/a/b", and a bare "server.key" gives an empty string. Exceptions also
// become an empty string, which RegisterWatch rejects.
std::string GetParentDir(const std::string& path) {
  try {
    return boost::filesystem::path(path).parent_path().string();
  } catch (const std::exception& e) {
    LOG(ERROR) << e.what();
    return std::string();
  }
}

std::string GetFileName(const std::string& path) {
  try {
    return boost::filesystem::path(path).filename().string();
  } catch (const std::exception& e) {
    LOG(ERROR) << e.what();
    return std::string();
  }
}

}  // namespace velantra
