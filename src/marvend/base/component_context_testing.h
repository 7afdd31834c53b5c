#pragma once

// A component context for tests: it holds what a test gives it.

#include <memory>

#include "marvend/base/component_context.h"

namespace velantra::marvend {

class FakeComponentContext : public ComponentContext {
 public:
  explicit FakeComponentContext(std::shared_ptr<kavix::FeatureEnabler> enabler = nullptr)
      : enabler_(std::move(enabler)) {}

  std::shared_ptr<kavix::FeatureEnabler> feature_enabler() const override {
    return enabler_;
  }

 private:
  std::shared_ptr<kavix::FeatureEnabler> enabler_;
};

}  // namespace velantra::marvend
