// The by-name registry of every model descriptor; held models are found
// through it, which also closes the cycles between models.
#pragma once

#include <span>
#include <string_view>

#include "qa/lib/swaggerConnector/models/model.h"

namespace velantra::qa::swagger::models {

// nullptr when no model has the name.
const ModelDesc* FindModel(std::string_view name);
// Every registered model, in registration order.
std::span<const ModelDesc* const> AllModels();

// Topic tables.
std::span<const ModelDesc> AccessAndAlertModels();

}  // namespace velantra::qa::swagger::models
