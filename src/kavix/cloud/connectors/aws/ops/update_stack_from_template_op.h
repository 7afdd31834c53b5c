#pragma once

// Updates a stack with a template already written (inline body or S3
// URL): validates it, sends the update and waits until CloudFormation has
// finished it. Shared by the operations that add and remove nodes.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/aws/ops/stack_call_op.h"

namespace velantra::kavix::cloud::aws {

class UpdateStackFromTemplateOp : public StackCallOp {
 public:
  struct Params : BaseParams {
    std::shared_ptr<Aws::CloudFormation::CloudFormationClient> cf_client;  // required
    std::string stack_name;                                                // required
    // The template body, or its S3 URL when `template_is_url`.
    std::string template_location;
    bool template_is_url = false;
    // Where the template was written (named in a refused validation).
    std::string template_file_path;
  };

  explicit UpdateStackFromTemplateOp(Params params);
  ~UpdateStackFromTemplateOp() override;

 protected:
  void StartImpl() override;

 private:
  void SendUpdate();
  void WaitForStackUpdateToComplete();
  void Fail(base::ErrorProto::Type type, const std::string& detail);
  void Report(const std::string& text);

  Params params_;
};

}  // namespace velantra::kavix::cloud::aws
