#pragma once

// Makes an RSA key pair for one user with the system's key generator: the
// private key, without pass phrase, in <key folder>/<key_file_name> and the
// public key beside it with ".pub". The folder must belong to this process's
// user and be writable by no one else; the generator writes the private key
// owner-only.

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

DECLARE_string(gcp_restore_ssh_keys_filepath);
DECLARE_int32(kavix_cloud_gcp_ssh_keygen_timeout_secs);

namespace velantra::util::misc {
class SubprocessOp;
}  // namespace velantra::util::misc

namespace velantra::kavix::cloud::gcp {

class GenerateSSHKeysOp : public GcpConnectorBaseOp {
 public:
  using Params = GcpConnectorInterface::GenerateSSHKeysParams;

  explicit GenerateSSHKeysOp(Params params);
  ~GenerateSSHKeysOp() override;

  // Why `name` is no plain file name ("" when it is one).
  static std::string CheckKeyFileName(const std::string& name);
  // Why `dir` is no safe place for a private key ("" when it is one).
  static std::string CheckKeyFolder(const std::string& dir);
  // The generator's arguments after the program.
  static std::vector<std::string> KeygenArgs(const std::string& private_key_path,
                                             const std::string& username);

  std::string private_key_path() const;

 protected:
  void StartImpl() override;

 private:
  void GenerateSSHKeys();
  void ChildDone(const std::shared_ptr<util::misc::SubprocessOp>& child);
  void TimeOut(const std::weak_ptr<util::misc::SubprocessOp>& weak);
  void Refuse(std::string detail);

  const Params params_;
  int64_t timeout_id_ = -1;
  bool timed_out_ = false;
};

}  // namespace velantra::kavix::cloud::gcp
