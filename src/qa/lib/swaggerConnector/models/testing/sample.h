// A record of any model with every JSON member set to a value its checks
// accept; held records are filled down to `depth` levels and left empty below.
#pragma once

#include "qa/lib/swaggerConnector/models/model.h"

namespace velantra::qa::swagger::models::testing {

Record Full(const ModelDesc& d, int depth = 2);

}  // namespace velantra::qa::swagger::models::testing
