#pragma once

#include <memory>

#include "kavix/base/feature_enabler.h"
#include "marvend/base/component_context.h"

namespace velantra::marvend {

// Declares the storage engine's legacy features ready after an upgrade;
// the enabler processes the requests later on its own driver.
void MarkFeatureReadyPostUpgrade(std::shared_ptr<kavix::FeatureEnabler> enabler);

// Whether object requests may be routed by prefix: the feature
// netapp_snapdiff_immutability is on and so is
// --marvend_s3_portal_prefix_based_object_req_routing_enabled.
bool IsPrefixBasedObjReqsRoutingSupported(std::shared_ptr<ComponentContext> context);

}  // namespace velantra::marvend
