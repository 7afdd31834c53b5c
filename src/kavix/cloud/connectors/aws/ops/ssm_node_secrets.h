#pragma once

// Secrets that management-CLI lines on a node need, kept out of the SSM
// command's text (the service keeps that in its command history, the node
// in its agent's logs): each secret is a SecureString parameter of its own
// while the command runs, the script reads it into a shell variable, and
// the parameter is deleted once the command has ended, however it ended.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "open_util/misc/base_op.h"

DECLARE_string(velantra_aws_ssm_secret_parameter_prefix);

namespace Aws::SSM {
class SSMClient;
}  // namespace Aws::SSM

namespace velantra::kavix::cloud::aws::ssm_internal {

class NodeSecrets {
 public:
  NodeSecrets(std::shared_ptr<Aws::SSM::SSMClient> client, std::string region,
              std::string instance_id);
  // Deletes every parameter put and not yet deleted, answered by nobody, so
  // a request destroyed midway leaves nothing in the store.
  ~NodeSecrets();

  NodeSecrets(const NodeSecrets&) = delete;
  NodeSecrets& operator=(const NodeSecrets&) = delete;

  // Keeps `value` for the shell variable `variable` (letters, digits and
  // '_'); returns the word a line puts where the value would go.
  std::string Add(const std::string& variable, std::string value);
  static std::string Word(const std::string& variable) { return "\"$" + variable + "\""; }

  // The script's first lines: one read per secret, ending the script when
  // a read fails.
  std::vector<std::string> ReadLines() const;
  // The parameter names, in the order added.
  std::vector<std::string> Names() const;

  // Puts each secret (Overwrite false, the account's default key), resent
  // under the connector's rule; `done` runs on `op`'s runner, never once
  // `op` is gone, with the first failure's type and detail (kNoError when
  // all are stored).
  void Put(misc::BaseOp* op, std::function<void(int32_t type, const std::string& detail)> done);
  // Deletes what Put stored (a parameter already gone counts as deleted);
  // `done` runs on `op`'s runner once each is answered. A parameter that
  // cannot be deleted is logged and told to `progress` by name only.
  void Delete(misc::BaseOp* op, std::function<void(std::string)> progress,
              std::function<void()> done);

 private:
  struct State;
  struct Secret {
    std::string variable;
    std::string name;
    std::string value;
  };

  void PutOne(misc::BaseOp* op, size_t index, int32_t retries,
              std::function<void(int32_t, const std::string&)> done);
  void DeleteOne(misc::BaseOp* op, size_t index, int32_t retries,
                 std::function<void(std::string)> progress, std::function<void()> done);

  std::shared_ptr<Aws::SSM::SSMClient> client_;
  std::string region_;
  std::string instance_id_;
  std::string token_;  // this request's own part of every name
  std::vector<Secret> secrets_;
  std::shared_ptr<State> state_;
};

}  // namespace velantra::kavix::cloud::aws::ssm_internal
