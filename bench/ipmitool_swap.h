// The real executor, with the node's ipmitool (as the program or as a word
// of a sudo/timeout command line) swapped for the words that reach a
// simulated BMC instead.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util/ipmiutils/ipmitool_generic.h"
#include "util/utils/exec_utils.h"

namespace velantra::bench {

class IpmitoolSwap : public utils::ExecuteUtils {
 public:
  explicit IpmitoolSwap(std::vector<std::string> words) : words_(std::move(words)) {}
  utils::ExecResult Execute(const std::string& program, const std::vector<std::string>& args,
                            const utils::ExecOptions& options = {}) override {
    std::vector<std::string> a;
    if (program == ipmiutils::kIpmitool) a.assign(words_.begin() + 1, words_.end());
    for (const auto& w : args) {
      if (w == ipmiutils::kIpmitool) {
        a.insert(a.end(), words_.begin(), words_.end());
      } else {
        a.push_back(w);
      }
    }
    return ExecuteUtils::Execute(program == ipmiutils::kIpmitool ? words_[0] : program, a,
                                 options);
  }

 private:
  std::vector<std::string> words_;
};

}  // namespace velantra::bench
