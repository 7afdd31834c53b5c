// A throwaway PKI made with the openssl program, for tests of the TLS
// transports: a CA, certificates signed by it (P-256 keys, serverAuth and
// clientAuth), and the SPIRE agent's file layout.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <stdlib.h>

#include <glog/logging.h>

#include "open_util/base/temp_dir_testing.h"
#include "util/misc/cert/cert_util.h"

namespace velantra::testing {

// Polls 'cond' every 10 ms for up to 'msecs'.
inline bool WaitFor(const std::function<bool()>& cond, int msecs = 10000) {
  for (int i = 0; i < msecs / 10; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// A fresh directory under $TMPDIR (or /tmp), removed with its files.
class CertTempDir : public test_files::TempDir {
 public:
  CertTempDir() : TempDir("", "cert_test") {}
};

class TestPki {
 public:
  // Makes "<dir>/<ca_name>.crt" and its key.
  TestPki(std::string dir, std::string ca_name = "ca") : dir_(std::move(dir)), ca_(ca_name) {
    Run("openssl ecparam -name prime256v1 -genkey -noout -out " + Path(ca_ + ".key"));
    // Extensions as strict verification wants them.
    Run("openssl req -x509 -new -key " + Path(ca_ + ".key") + " -sha256 -days 30 -subj /CN=" +
        ca_ + "-root -addext basicConstraints=critical,CA:TRUE -addext "
        "keyUsage=critical,keyCertSign,cRLSign -addext subjectKeyIdentifier=hash -out " +
        Path(ca_ + ".crt"));
  }

  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string CaCertPath() const { return Path(ca_ + ".crt"); }

  // Writes "<name>.crt" and "<name>.key" signed by this CA.
  void Issue(const std::string& name, const std::string& cn) const {
    const std::string ext = Path(name + ".ext");
    WriteFile(ext,
              "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth,clientAuth\nsubjectAltName=DNS:" + cn +
              "\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
    Run("openssl ecparam -name prime256v1 -genkey -noout -out " + Path(name + ".key.ec"));
    Run("openssl pkcs8 -topk8 -nocrypt -in " + Path(name + ".key.ec") + " -out " +
        Path(name + ".key"));
    Run("openssl req -new -key " + Path(name + ".key") + " -subj /CN=" + cn + " -out " +
        Path(name + ".csr"));
    Run("openssl x509 -req -in " + Path(name + ".csr") + " -CA " + CaCertPath() + " -CAkey " +
        Path(ca_ + ".key") + " -CAcreateserial -days 30 -sha256 -extfile " + ext + " -out " +
        Path(name + ".crt"));
  }

  // The chain of certificate '<name>' with this CA as its root.
  std::shared_ptr<const Identity::CertificateTrustChain> Chain(const std::string& name) const {
    auto chain = std::make_shared<Identity::CertificateTrustChain>();
    chain->pem_root_certs = ReadFile(CaCertPath());
    grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
    pair.private_key = ReadFile(Path(name + ".key"));
    pair.cert_chain = ReadFile(Path(name + ".crt"));
    chain->pem_key_cert_pairs.push_back(pair);
    return chain;
  }

  // Node layout in 'node_dir': server.crt, server.key, ca.crt.
  void InstallNode(const std::string& name, const std::string& node_dir) const {
    Copy(Path(name + ".crt"), node_dir + "/server.crt");
    Copy(Path(name + ".key"), node_dir + "/server.key");
    Copy(CaCertPath(), node_dir + "/ca.crt");
  }

  // The SPIRE agent's layout under '<base>/<program>/'; a rotation ends by
  // renaming a new svid_bundle.pem into place.
  void InstallSpire(const std::string& name, const std::string& svid_dir) const {
    Run("mkdir -p " + svid_dir);
    Copy(Path(name + ".crt"), svid_dir + "/svid.pem");
    Copy(Path(name + ".key"), svid_dir + "/svid_key.pem");
    Copy(CaCertPath(), svid_dir + "/ca.crt");
    Copy(CaCertPath(), svid_dir + "/svid_bundle.pem.tmp");
    Run("mv -f " + svid_dir + "/svid_bundle.pem.tmp " + svid_dir + "/svid_bundle.pem");
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static void Copy(const std::string& from, const std::string& to) {
    WriteFile(to + ".tmp", ReadFile(from));
    CHECK_EQ(std::rename((to + ".tmp").c_str(), to.c_str()), 0) << to;
  }
  static void Run(const std::string& cmd) {
    CHECK_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
  }

 private:
  std::string dir_;
  std::string ca_;
};

// What the TLS tests share: a CA with "server" (under 'server_cn') and
// "client", and a foreign CA with "intruder".
struct SharedPki {
  explicit SharedPki(const std::string& server_cn)
      : pki(tmp.path()), foreign(tmp.path(), "foreign") {
    pki.Issue("server", server_cn);
    pki.Issue("client", "some-client");
    foreign.Issue("intruder", "intruder");
  }
  CertTempDir tmp;
  TestPki pki;
  TestPki foreign;
};

}  // namespace velantra::testing
