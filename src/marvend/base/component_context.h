#pragma once

// What the storage engine's base library uses of a component's context; the
// storage engine's services provide the implementation.

#include <memory>

#include "kavix/base/feature_enabler.h"

namespace velantra::marvend {

class ComponentContext {
 public:
  virtual ~ComponentContext() = default;

  // The shared feature enabler; may be null.
  virtual std::shared_ptr<kavix::FeatureEnabler> feature_enabler() const = 0;
};

}  // namespace velantra::marvend
