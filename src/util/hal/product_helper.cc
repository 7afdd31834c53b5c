/*
 * Chooses the product model database for the process on first use and answers lookups from it. A
 * database file that can be read and parsed wins; with any error the built-in one is used. FindRow
 * goes through GetProductModelDB, so the first lookup may read the file. Later changes to the file
 * have no effect.
 */
#include "util/hal/product_helper.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include <glog/logging.h>

#include "util/hal/hal_flags.h"
#include "util/utils/text_util.h"

namespace velantra::hal {
namespace {

// The choice is made once under the lock; later readers take the pointer
// without it.
std::mutex db_mu;
// Owns a database read from the file, but only points at the built-in one. chosen_ptr is its
// lock-free copy.
std::shared_ptr<const ProductModelDB> chosen_db;  // guarded by db_mu
std::atomic<const ProductModelDB*> chosen_ptr{nullptr};

// The first row with the id wins. Must not be called with db_mu held, since choosing the database
// takes it.
const ProductModelDef* FindRow(int32_t id) {
  for (const auto& row : GetProductModelDB().ProductModelVec) {
    if (row->ProductModelID->Id == id) return row.get();
  }
  return nullptr;
}

}  // namespace

const ProductModelDB& GetProductModelDB() {
  if (const ProductModelDB* db = chosen_ptr.load(std::memory_order_acquire)) return *db;
  std::lock_guard<std::mutex> lock(db_mu);
  // Another thread may have chosen while this one waited for the lock.
  if (chosen_db) return *chosen_db;
  auto [file_db, err] = GetProductModelDBFromJsonFile();
  if (err) {
    // Sharing with an empty owner gives a pointer that never deletes the static database.
    chosen_db = std::shared_ptr<const ProductModelDB>(std::shared_ptr<void>(), &KProductModelDB);
    VLOG(3) << "Using Product Model Database from memory.";
  } else {
    chosen_db = std::make_shared<const ProductModelDB>(std::move(*file_db));
    VLOG(3) << "Using Product Model Database from JSON file.";
  }
  // Stored last, so a reader that sees the pointer also sees the finished database.
  chosen_ptr.store(chosen_db.get(), std::memory_order_release);
  return *chosen_db;
}

void ResetProductModelDBForTesting() {
  std::lock_guard<std::mutex> lock(db_mu);
  chosen_ptr.store(nullptr);
  chosen_db.reset();
}

const ProductModelDef* GetProductModelDef(int32_t id) { return FindRow(id); }

Ref<ProductModelIDDef> GetProductModelIDDef(int32_t id) {
  const ProductModelDef* row = FindRow(id);
  return row ? row->ProductModelID : nullptr;
}

const PartitionSchemesDef* GetPartitionSchemesDef(uint32_t id) {
  // Without this check 0xffffffff would be searched as -1.
  if (id > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  const ProductModelDef* row = FindRow(static_cast<int32_t>(id));
  return row ? row->PartitionSchemes.get() : nullptr;
}

std::pair<std::optional<ProductModelDB>, utils::Err> GetProductModelDBFromJsonFile() {
  const std::string path = (std::filesystem::path(FLAGS_database_dir) / "product_model_db.json").string();
  auto [value, err] = utils::ReadJsonFile(path);
  if (err) return {std::nullopt, err};
  ProductModelDB db;
  if (utils::Err e = db.FromJson(value)) {
    return {std::nullopt, utils::Err("Failed to parse Json with err=" + e.text())};
  }
  return {std::move(db), {}};
}

// An unlisted baseboard gets the first chassis, so a result does not prove that the board is
// listed. Null means that the row has no chassis.
const ChassisModelInfoDef* ProductModelDef::GetChassisModelDef(const std::string& baseboard) const {
  for (const auto& c : ChassisModelVec) {
    if (utils::IsStringInSlice(c->BaseboardModels, baseboard)) return c.get();
  }
  if (ChassisModelVec.empty()) return nullptr;
  VLOG(1) << "Cannot find chassis for baseboard " << baseboard << " product "
          << (ProductModelID ? ProductModelID->Name : "");
  return ChassisModelVec.front().get();
}

const BaseboardModelInfoDef* ProductModelDef::GetBaseboardModelDef(
    const std::string& baseboard) const {
  for (const auto& b : BaseboardModelVec) {
    if (b->Model == baseboard) return b.get();
  }
  return nullptr;
}

const ProcessorModelInfoDef* ProductModelDef::GetProcessorModelDef(
    const std::string& cpu_version) const {
  for (const auto& p : ProcessorModelVec) {
    for (const auto& cpu : p->CpuModels) {
      if (cpu->Version == cpu_version) return p.get();
    }
  }
  return nullptr;
}

}  // namespace velantra::hal
