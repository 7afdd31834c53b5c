// Start-up cost of the schema library (building its files' descriptors in
// import order, then registering their enumerations and extensions), and
// the name lookup of an enumeration written to JSON by name: the
// registry's table beside protobuf's EnumDescriptor::FindValueByName.

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "brevast/base/schema_fill_testing.h"
#include "marvend/view_keeper/view_metadata.pb.h"
#include "paired.h"
#include "util/base/schema_codec/registry.h"

namespace velantra {
namespace {

namespace pb = google::protobuf;
using bench::Side;

// Every file the library holds, imports first, as descriptor records.
const std::vector<pb::FileDescriptorProto>& FilesInImportOrder() {
  // Built on the first call and kept for the life of the process, so later calls return the same
  // vector without walking the imports again.
  static const auto* const kFiles = [] {
    auto* out = new std::vector<pb::FileDescriptorProto>;
    std::set<std::string> seen;
    // Walks the imports depth first and copies a file after its dependencies. If a imports b and b
    // imports c, the vector ends up as c, b, a. It is a std::function because the lambda has to
    // call itself.
    std::function<void(const pb::FileDescriptor*)> add = [&](const pb::FileDescriptor* f) {
      // A file reached through several imports is copied once, at its first visit.
      if (!seen.insert(f->name()).second) return;
      for (int i = 0; i < f->dependency_count(); ++i) add(f->dependency(i));
      f->CopyTo(&out->emplace_back());
    };
    for (const auto* f : brevast::schema_testing::LibraryFiles()) add(f);
    return out;
  }();
  return *kFiles;
}

void BM_BuildDescriptors(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh pool each time, since a pool that already holds a file hands back the existing
    // descriptor instead of building it.
    pb::DescriptorPool pool;
    for (const auto& file : FilesInImportOrder()) {
      // BuildFile returns null when an import is not in the pool yet, which is why the order of
      // the vector matters.
      if (pool.BuildFile(file) == nullptr) state.SkipWithError("file did not build");
    }
  }
  state.counters["files"] = static_cast<double>(FilesInImportOrder().size());
}
BENCHMARK(BM_BuildDescriptors)->Unit(benchmark::kMillisecond);

void BM_RegisterFiles(benchmark::State& state) {
  for (auto _ : state) {
    // Starts empty in each iteration, so no registration finds the work of an earlier one.
    schema_codec::SchemaRegistry registry;
    for (const auto* f : brevast::schema_testing::LibraryFiles()) registry.RegisterFile(f);
    benchmark::DoNotOptimize(registry.enum_names().size());
  }
}
BENCHMARK(BM_RegisterFiles)->Unit(benchmark::kMillisecond);

constexpr int kBatch = 1000;
// Four entries, so i & 3 cycles through them and a batch of 1000 looks up each name 250 times.
const char* const kNames[] = {"kNativeMode", "kUnifiedMode", "kNtfsMode", "kNoSuchMode"};

// The table and the descriptor are fetched once while the pair is set up, so the two sides time
// just the lookups.
VELANTRA_PAIRING("string-form enum name lookup, registry table vs FindValueByName", "lookup", [] {
  const schema_codec::EnumTable* table = schema_codec::SchemaRegistry::Global().FindEnum(
      "velantra.marvend.view.ViewIdMappingProto_SecurityMode");
  if (table == nullptr) std::abort();
  const pb::EnumDescriptor* type = marvend::view::ViewIdMappingProto::SecurityMode_descriptor();
  Side ours = [table] {
    int found = 0;
    // Adds 1 for a hit and 0 for a miss; handing the sum to DoNotOptimize keeps the loop from
    // being removed.
    for (int i = 0; i < kBatch; ++i) found += table->by_name.find(kNames[i & 3]) != table->by_name.end();
    benchmark::DoNotOptimize(found);
    return int64_t{kBatch};
  };
  Side peer = [type] {
    int found = 0;
    for (int i = 0; i < kBatch; ++i) found += type->FindValueByName(kNames[i & 3]) != nullptr;
    benchmark::DoNotOptimize(found);
    return int64_t{kBatch};
  };
  return std::pair<Side, Side>{ours, peer};
});

}  // namespace
}  // namespace velantra

VELANTRA_PAIRED_MAIN();
