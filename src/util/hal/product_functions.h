// The node's product model id file, product_model.json, and the lookup of
// the product model it names.
#pragma once

#include <cstdint>
#include <utility>

#include "util/hal/product_models.h"
#include "util/utils/checks.h"
#include "util/utils/err.h"

namespace velantra::hal {

// Time limit of each process-inspection command.
inline constexpr int kCmdTimeoutSecs = 180;

// The test-build flag `mock_product_model_id` (-1 when unset).
utils::QaFlagInt& MockProductModelId();

std::string GetProductModelIdFilePath();
// The first database row with the id, or null.
const ProductModelDef* GetProductModelDefForId(uint32_t id);
// The id record from the mock flag or from the file.
std::pair<Ref<ProductModelIDDef>, utils::Err> GetProductModelIdDefFromJsonFile();
// The row of the id in the file; never detects.
std::pair<const ProductModelDef*, utils::Err> GetCurrentProductModelDef();
// Writes the file for `id` unless it exists and `override_file` is off; a
// failed write is a fatal stop.
void CreateProductModelIDFile(uint32_t id, bool override_file);
// Logs which processes asked for the file to be written.
void printParentProcessDetails();

}  // namespace velantra::hal
