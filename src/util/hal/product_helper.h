// The product model database in use (the file product_model_db.json when
// it can be read, else the built-in one) and lookups by number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "util/hal/product_models.h"
#include "util/utils/err.h"

namespace velantra::hal {

// Chosen once per process (safe when several threads ask first).
const ProductModelDB& GetProductModelDB();
const ProductModelDef* GetProductModelDef(int32_t id);
Ref<ProductModelIDDef> GetProductModelIDDef(int32_t id);
const PartitionSchemesDef* GetPartitionSchemesDef(uint32_t id);
// The database in `database_dir`/product_model_db.json, or the reader's
// error.
std::pair<std::optional<ProductModelDB>, utils::Err> GetProductModelDBFromJsonFile();

// Forgets the chosen database, for tests.
void ResetProductModelDBForTesting();

}  // namespace velantra::hal
