// Throwaway TLS files for tests, made with the openssl tool: a CA, a foreign
// CA, and certificates with chosen common names signed by either.
#pragma once

#include <glog/logging.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace velantra::tolvane::testing {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TlsFiles {
 public:
  // Writes ca.key/ca.crt and foreign_ca.key/foreign_ca.crt into `dir`.
  explicit TlsFiles(std::string dir) : dir_(std::move(dir)) {
    MakeCa("ca");
    MakeCa("foreign_ca");
  }

  // Writes <name>.key and <name>.crt with subject CN `cn`, signed by the CA
  // (or the foreign CA).
  // `alt_names`, when not empty, is the subjectAltName value, e.g.
  // "DNS:a.test,URI:urn:x".
  void Issue(const std::string& name, const std::string& cn, bool foreign = false,
             const std::string& alt_names = "") {
    const std::string ca = foreign ? "foreign_ca" : "ca";
    Run("openssl req -newkey rsa:2048 -nodes -keyout " + Path(name + ".key") + " -subj /CN=" + cn +
        " -out " + Path(name + ".csr"));
    std::string extensions;
    if (!alt_names.empty()) {
      std::ofstream(Path(name + ".ext")) << "subjectAltName=" << alt_names << "\n";
      extensions = " -extfile " + Path(name + ".ext");
    }
    Run("openssl x509 -req -in " + Path(name + ".csr") + " -CA " + Path(ca + ".crt") + " -CAkey " +
        Path(ca + ".key") + " -CAcreateserial -days 2 -sha256" + extensions + " -out " +
        Path(name + ".crt"));
  }

  std::string Path(const std::string& file) const { return dir_ + "/" + file; }
  std::string Read(const std::string& file) const { return ReadWholeFile(Path(file)); }
  const std::string& dir() const { return dir_; }

 private:
  void MakeCa(const std::string& name) {
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + Path(name + ".key") +
        " -subj /CN=" + name + "-test-root -out " + Path(name + ".crt"));
  }
  static void Run(const std::string& cmd) {
    const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    CHECK_EQ(rc, 0) << cmd;
  }

  std::string dir_;
};

}  // namespace velantra::tolvane::testing
