// The project ssh-keys merge: removing one user's line from a value of 1k,
// 10k and 100k lines (Google Benchmark cases, to show it grows linearly),
// and side by side with awk doing the same edit of the same text in a file
// (awk also pays for starting and for reading the file, so the small
// values mostly measure that).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "paired.h"
#include "peer_spawn.h"
#include "kavix/cloud/connectors/gcp/ops/update_project_metadata_op.h"

namespace velantra::kavix::cloud::gcp {
namespace {

constexpr char kUser[] = "alice";
constexpr char kKey[] = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOtarget alice@host";

// `lines` key lines of other users, the target line in the middle, and
// blanks around some lines, as a hand-edited value has.
std::string Value(int lines) {
  std::string v;
  for (int i = 0; i < lines; ++i) {
    if (i == lines / 2) {
      v += std::string("  ") + kUser + ":" + kKey + "\n";
      continue;
    }
    v += "user" + std::to_string(i) + ":ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI" +
         std::to_string(i * 7919) + " user" + std::to_string(i) + "@host" + (i % 5 ? "\n" : " \n");
  }
  return v;
}

const std::string& ValueOf(int lines) {
  static std::string values[3];
  std::string& v = values[lines == 1000 ? 0 : lines == 10000 ? 1 : 2];
  if (v.empty()) v = Value(lines);
  return v;
}

int64_t OursRemove(const std::string& value, size_t expected_size) {
  const std::string out = UpdateProjectMetadataOp::MergeSshKeys(value, kUser, kKey, false);
  if (out.size() != expected_size) std::abort();
  return 1;
}

void BM_RemoveKeyLine(benchmark::State& state) {
  const std::string& value = ValueOf(static_cast<int>(state.range(0)));
  const size_t size = UpdateProjectMetadataOp::MergeSshKeys(value, kUser, kKey, false).size();
  for (auto _ : state) OursRemove(value, size);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RemoveKeyLine)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_AddKeyLine(benchmark::State& state) {
  const std::string& value = ValueOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        UpdateProjectMetadataOp::MergeSshKeys(value, "bob", "ssh-rsa AAAAnew", true));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddKeyLine)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The same removal in awk: lines trimmed, empty ones dropped, a line whose
// first two ":" pieces (trimmed) are the user and the key dropped, the rest
// joined by "\n" without a final one.
constexpr char kAwk[] =
    "function trim(s) { sub(/^[ \\t\\r\\n\\v\\f]+/, \"\", s); sub(/[ \\t\\r\\n\\v\\f]+$/, \"\", s);"
    " return s }"
    "{ line = trim($0); if (line == \"\") next; n = split(line, p, \":\"); u = \"\"; k = \"\";"
    "  c = 0; for (i = 1; i <= n; i++) { t = trim(p[i]); if (t == \"\") continue;"
    "  if (c == 0) u = t; else if (c == 1) k = t; c++ }"
    "  if (u == user && k == key) next; printf \"%s%s\", sep, line; sep = \"\\n\" }";

std::vector<std::string>& TempFiles() {
  static std::vector<std::string> files;
  return files;
}

std::pair<bench::Side, bench::Side> Pairing(int lines) {
  if (TempFiles().empty()) {
    std::atexit([] {
      for (const auto& f : TempFiles()) std::remove(f.c_str());
    });
  }
  const std::string& value = ValueOf(lines);
  const std::string file = "/tmp/gcp_mutation_bench_" + std::to_string(getpid()) + "_" +
                           std::to_string(lines) + ".txt";
  std::ofstream(file) << value;
  const std::string expected = UpdateProjectMetadataOp::MergeSshKeys(value, kUser, kKey, false);
  const std::string out = file + ".out";
  TempFiles().push_back(file);
  TempFiles().push_back(out);
  const std::vector<std::string> awk = {"awk", "-v", std::string("user=") + kUser, "-v",
                                        std::string("key=") + kKey, kAwk, file};
  // Both sides give the same text.
  if (bench::Spawn(awk, out) != 0) std::abort();
  std::ifstream in(out);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (got != expected) {
    std::fprintf(stderr, "awk's removal differs from ours (%zu vs %zu bytes)\n", got.size(),
                 expected.size());
    std::abort();
  }
  const size_t size = expected.size();
  const std::string* v = &value;
  return {[v, size] { return OursRemove(*v, size); },
          [awk, out] {
            if (bench::Spawn(awk, out) != 0) std::abort();
            return int64_t{1};
          }};
}

VELANTRA_PAIRING("ssh-keys removal, 1k lines / awk", "edit", [] { return Pairing(1000); });
VELANTRA_PAIRING("ssh-keys removal, 10k lines / awk", "edit", [] { return Pairing(10000); });
VELANTRA_PAIRING("ssh-keys removal, 100k lines / awk", "edit", [] { return Pairing(100000); });

}  // namespace
}  // namespace velantra::kavix::cloud::gcp

VELANTRA_PAIRED_MAIN();
