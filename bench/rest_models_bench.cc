// Side by side through bench/paired.h (A B A B, median ratio): reading and
// writing a 10 000-element [ProtectionSource] and a 1 000-element
// [BackupJobWrapper] body with the model engine (its reader walks simdjson's
// On-Demand front end along the tables), beside a jsoncpp DOM parse and
// write and a simdjson DOM parse of the same text; likewise one
// ProtectionSourceNode tree of depth 6 (19 608 nodes, its children held as
// free JSON values). Validate has no peer and runs as a plain case.

#include <json/json.h>
#include <simdjson.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "paired.h"

#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/sample.h"

namespace velantra::qa::swagger::models {
namespace {

using bench::Side;

// What the pairings of one model share. desc is a borrowed pointer from the registry, and records
// is the parsed form of text, so reading and writing work on the same data.
struct Body {
  const ModelDesc* desc;
  std::string text;
  std::vector<Record> records;
};

// model must be a name that FindModel knows, because the result is dereferenced at once. Each
// pairing calls this for itself, so no two pairings share a body.
std::shared_ptr<Body> MakeBody(std::string_view model, int count) {
  auto b = std::make_shared<Body>();
  b->desc = FindModel(model);
  Record one = testing::Full(*b->desc, 2);
  // All elements are copies of one filled record, so the text grows in step with count and its
  // content does not vary between elements.
  std::vector<Record> list(count, one);
  b->text = WriteRecords(list).value();
  // The records come from reading the text back instead of keeping list, so the write side starts
  // from records in the state the reader leaves them.
  b->records = ReadRecords(*b->desc, b->text).value();
  return b;
}

// Builder and reader are made anew in each call, so a timed read pays for them too. The write
// pairings call this once, outside the timed part, to get their DOM.
Json::Value ParseDom(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errs;
  reader->parse(text.data(), text.data() + text.size(), &root, &errs);
  return root;
}

// Returns our side first and the peer second; the pairing names follow the same order.
std::pair<Side, Side> ReadPairing(std::string_view model, int count) {
  auto b = MakeBody(model, count);
  // The lambda holds its own share of b, since it is run after this function has returned. Its
  // result is the number of records handled in one turn.
  Side ours = [b, count] {
    // r is destroyed before the turn ends, so freeing the records is part of the cost, as freeing
    // the DOM is for the peer.
    auto r = ReadRecords(*b->desc, b->text);
    benchmark::DoNotOptimize(r);
    return int64_t{count};
  };
  Side peer = [b, count] {
    auto root = ParseDom(b->text);
    benchmark::DoNotOptimize(root);
    return int64_t{count};
  };
  return {ours, peer};
}

// simdjson's DOM keeps its parser (and so its buffers) between turns, as a
// caller reading many bodies would.
std::pair<Side, Side> SimdjsonReadPairing(std::string_view model, int count) {
  auto b = MakeBody(model, count);
  // simdjson may read a little past the end of its input, and padded_string supplies that spare
  // room. The copy is made here, once, so the peer is not charged for it.
  auto text = std::make_shared<simdjson::padded_string>(b->text);
  auto parser = std::make_shared<simdjson::dom::parser>();
  Side ours = [b, count] {
    auto r = ReadRecords(*b->desc, b->text);
    benchmark::DoNotOptimize(r);
    return int64_t{count};
  };
  Side peer = [text, parser, count] {
    // The element is a view into the parser's own document, valid until the next parse, so the
    // parser must outlive it.
    simdjson::dom::element root;
    auto error = parser->parse(*text).get(root);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(root);
    return int64_t{count};
  };
  return {ours, peer};
}

std::pair<Side, Side> WritePairing(std::string_view model, int count) {
  auto b = MakeBody(model, count);
  // Parsed ahead of time: a turn of the peer then measures writing alone, just as ours starts from
  // ready records.
  auto dom = std::make_shared<Json::Value>(ParseDom(b->text));
  Side ours = [b, count] {
    auto s = WriteRecords(b->records);
    benchmark::DoNotOptimize(s);
    return int64_t{count};
  };
  Side peer = [dom, count] {
    Json::StreamWriterBuilder builder;
    // An empty indentation makes jsoncpp write without line breaks or indents; otherwise the peer
    // would spend time on white space.
    builder["indentation"] = "";
    std::string s = Json::writeString(builder, *dom);
    benchmark::DoNotOptimize(s);
    return int64_t{count};
  };
  return {ours, peer};
}

// A tree of the given depth, every node with `fanout` children.
void AppendNode(int depth, int fanout, int64_t* next, std::string* out) {
  // Ids are handed out parent first, and *next ends as the number of nodes when it starts from 0.
  // With depth 2 and fanout 2, the root gets 0, its children 1 and 2, and *next is 3.
  int64_t id = (*next)++;
  *out += R"({"logicalSize":)" + std::to_string(id * 4096);
  // A node at depth 1 is a leaf and has no nodes member at all, which also ends the recursion.
  if (depth > 1) {
    *out += R"(,"nodes":[)";
    for (int i = 0; i < fanout; ++i) {
      if (i) *out += ',';
      AppendNode(depth - 1, fanout, next, out);
    }
    *out += ']';
  }
  *out += R"(,"protectionSource":{"environment":"kVMware","id":)" + std::to_string(id) + R"(,"name":"node-)" +
          std::to_string(id) + "\"}}";
}

struct Tree {
  std::string text;
  // Serves as the id counter while the text is built, so it must start at 0 to be the node count
  // afterwards.
  int64_t nodes = 0;
  std::unique_ptr<Record> root;
};

std::shared_ptr<Tree> MakeTree() {
  auto t = std::make_shared<Tree>();
  // Seven children per node over six levels: 1 + 7 + 49 + 343 + 2401 + 16807 = 19608.
  AppendNode(6, 7, &t->nodes, &t->text);
  t->root = std::make_unique<Record>(*FindModel("ProtectionSourceNode"));
  // Stops the program on a failed read, since timings over a partly filled tree would mean
  // nothing.
  if (!t->root->FromJson(t->text)) std::abort();
  return t;
}

// write is tested first, so simdjson_peer matters for reads alone. The inputs for each kind of
// peer are prepared up front, whichever is used, to keep that work out of the turns.
std::pair<Side, Side> TreePairing(bool write, bool simdjson_peer) {
  auto t = MakeTree();
  auto dom = std::make_shared<Json::Value>(ParseDom(t->text));
  auto padded = std::make_shared<simdjson::padded_string>(t->text);
  auto parser = std::make_shared<simdjson::dom::parser>();
  Side ours = [t, write] {
    if (write) {
      auto s = t->root->ToJson();
      benchmark::DoNotOptimize(s);
    } else {
      // Starts from an empty record each turn, taking the model from the root, so nothing read
      // earlier is reused.
      Record r(t->root->desc());
      benchmark::DoNotOptimize(r.FromJson(t->text));
    }
    return t->nodes;
  };
  Side peer = [t, write, simdjson_peer, dom, padded, parser] {
    if (write) {
      Json::StreamWriterBuilder builder;
      builder["indentation"] = "";
      std::string s = Json::writeString(builder, *dom);
      benchmark::DoNotOptimize(s);
    } else if (simdjson_peer) {
      simdjson::dom::element root;
      auto error = parser->parse(*padded).get(root);
      benchmark::DoNotOptimize(error);
    } else {
      auto root = ParseDom(t->text);
      benchmark::DoNotOptimize(root);
    }
    return t->nodes;
  };
  return {ours, peer};
}

// The arguments are write and simdjson_peer, in that order. The lambdas bind them because the
// macro is given a callable without parameters.
VELANTRA_PAIRING("read ProtectionSourceNode tree / jsoncpp DOM parse", "node", [] { return TreePairing(false, false); });
VELANTRA_PAIRING("write ProtectionSourceNode tree / jsoncpp DOM write", "node", [] { return TreePairing(true, false); });
VELANTRA_PAIRING("read ProtectionSourceNode tree / simdjson DOM parse", "node", [] { return TreePairing(false, true); });

void BM_ValidateTree(benchmark::State& state) {
  auto t = MakeTree();
  for (auto _ : state) benchmark::DoNotOptimize(t->root->Validate());
  // Scales by node count, so the rate can be set beside the per-node figures of the tree pairings.
  state.SetItemsProcessed(state.iterations() * t->nodes);
}
BENCHMARK(BM_ValidateTree)->Unit(benchmark::kMillisecond);

VELANTRA_PAIRING("read [ProtectionSource] x10000 / jsoncpp DOM parse", "record",
                 [] { return ReadPairing("ProtectionSource", 10000); });
VELANTRA_PAIRING("write [ProtectionSource] x10000 / jsoncpp DOM write", "record",
                 [] { return WritePairing("ProtectionSource", 10000); });
VELANTRA_PAIRING("read [BackupJobWrapper] x1000 / jsoncpp DOM parse", "record",
                 [] { return ReadPairing("BackupJobWrapper", 1000); });
VELANTRA_PAIRING("read [ProtectionSource] x10000 / simdjson DOM parse", "record",
                 [] { return SimdjsonReadPairing("ProtectionSource", 10000); });
VELANTRA_PAIRING("read [BackupJobWrapper] x1000 / simdjson DOM parse", "record",
                 [] { return SimdjsonReadPairing("BackupJobWrapper", 1000); });
VELANTRA_PAIRING("write [BackupJobWrapper] x1000 / jsoncpp DOM write", "record",
                 [] { return WritePairing("BackupJobWrapper", 1000); });

// One iteration validates the whole list, so items are iterations times count and the rate is per
// record. With 10000 records, 3 iterations count as 30000 items.
void BM_Validate(benchmark::State& state, std::string_view model, int count) {
  auto b = MakeBody(model, count);
  for (auto _ : state)
    for (const Record& r : b->records) benchmark::DoNotOptimize(r.Validate());
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK_CAPTURE(BM_Validate, ProtectionSource_x10000, "ProtectionSource", 10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Validate, BackupJobWrapper_x1000, "BackupJobWrapper", 1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velantra::qa::swagger::models

VELANTRA_PAIRED_MAIN();
