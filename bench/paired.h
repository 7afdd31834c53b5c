// Side-by-side comparisons for a shared, noisy machine: ours and the peer
// run in turns (A B A B ...), each turn long enough to be timed alone, and
// the result is the median of the per-pair ratios with their range.
//
// A benchmark file registers pairings with VELANTRA_PAIRING and ends with
// VELANTRA_PAIRED_MAIN(); Google Benchmark cases of the same file run first.
// Flags (taken out of argv before Google Benchmark sees it):
//   --pairs=N           turns per side (default 5, at least 3)
//   --pair_seconds=S    length of one turn (default 0.2)
//   --pair_filter=RE    pairings whose name matches (default: the
//                       --benchmark_filter value, else all)
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace velantra::bench {

// Runs one batch and returns how many items it did.
using Side = std::function<int64_t()>;

struct Pairing {
  std::string name;
  std::string unit;  // what an item is, for the printout
  // Built once per run, so set-up costs stay out of the turns.
  std::function<std::pair<Side, Side>()> make;
};

inline std::vector<Pairing>& Pairings() {
  static std::vector<Pairing> all;
  return all;
}

inline bool RegisterPairing(std::string name, std::string unit,
                            std::function<std::pair<Side, Side>()> make) {
  Pairings().push_back({std::move(name), std::move(unit), std::move(make)});
  return true;
}

struct PairedResult {
  double ours_ns = 0;  // median time per item
  double peer_ns = 0;
  double median = 0;  // peer time / our time: above 1, ours is faster
  double low = 0;
  double high = 0;
};

// One turn: repeats the side until `seconds` have passed; time per item.
inline double TimeTurn(const Side& side, double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int64_t items = 0;
  double elapsed = 0;
  do {
    items += side();
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return elapsed * 1e9 / static_cast<double>(std::max<int64_t>(items, 1));
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline PairedResult RunPaired(const Side& ours, const Side& peer, int pairs, double seconds) {
  ours();  // warm caches and allocators once each
  peer();
  std::vector<double> ratios, ours_ns, peer_ns;
  for (int i = 0; i < pairs; ++i) {
    // Alternate which side goes first, so drift favours neither.
    double a, b;
    if (i % 2 == 0) {
      a = TimeTurn(ours, seconds);
      b = TimeTurn(peer, seconds);
    } else {
      b = TimeTurn(peer, seconds);
      a = TimeTurn(ours, seconds);
    }
    ours_ns.push_back(a);
    peer_ns.push_back(b);
    ratios.push_back(b / a);
  }
  PairedResult r;
  r.ours_ns = Median(ours_ns);
  r.peer_ns = Median(peer_ns);
  r.median = Median(ratios);
  r.low = *std::min_element(ratios.begin(), ratios.end());
  r.high = *std::max_element(ratios.begin(), ratios.end());
  return r;
}

inline int PairedMain(int argc, char** argv) {
  int pairs = 5;
  double seconds = 0.2;
  std::string filter;
  std::string bench_filter;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* flag) -> const char* {
      const std::string prefix = std::string(flag) + "=";
      return arg.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
    };
    if (const char* v = value("--pairs")) {
      pairs = std::max(3, std::atoi(v));
    } else if (const char* v = value("--pair_seconds")) {
      seconds = std::atof(v);
    } else if (const char* v = value("--pair_filter")) {
      filter = v;
    } else {
      if (const char* v = value("--benchmark_filter")) bench_filter = v;
      rest.push_back(argv[i]);
    }
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (filter.empty()) filter = bench_filter;
  if (filter == "all") filter.clear();
  const std::regex re(filter.empty() ? std::string(".*") : filter);
  bool header = false;
  for (const Pairing& p : Pairings()) {
    if (!std::regex_search(p.name, re)) continue;
    if (!header) {
      std::printf("%-52s %12s %12s  %s\n", "paired (ours vs peer, A B A B)", "ours ns",
                  "peer ns", "ratio peer/ours: median [range]");
      header = true;
    }
    auto [ours, peer] = p.make();
    const PairedResult r = RunPaired(ours, peer, pairs, seconds);
    std::printf("%-52s %12.2f %12.2f  %.3f [%.3f-%.3f] x%d per %s\n", p.name.c_str(), r.ours_ns,
                r.peer_ns, r.median, r.low, r.high, pairs, p.unit.c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace velantra::bench

#define VELANTRA_PAIRING_CONCAT2(a, b) a##b
#define VELANTRA_PAIRING_CONCAT(a, b) VELANTRA_PAIRING_CONCAT2(a, b)
// VELANTRA_PAIRING("name", "unit", [] { ...; return std::pair<Side, Side>{ours, peer}; });
#define VELANTRA_PAIRING(name, unit, ...)                                  \
  static const bool VELANTRA_PAIRING_CONCAT(velantra_pairing_, __LINE__) = \
      ::velantra::bench::RegisterPairing(name, unit, __VA_ARGS__)
#define VELANTRA_PAIRED_MAIN() \
  int main(int argc, char** argv) { return ::velantra::bench::PairedMain(argc, argv); }
