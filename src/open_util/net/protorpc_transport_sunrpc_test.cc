#include "open_util/net/protorpc_transport_sunrpc.h"

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <prometheus/text_serializer.h>

namespace velantra::net {
namespace {

// The counter of one side, as the page would collect it.
double ChecksumErrors(const std::string& side) {
  for (const auto& family : SunRpcTransportMetricsRegistry::Singleton()->GetRegistry()->Collect()) {
    for (const auto& metric : family.metric) {
      for (const auto& label : metric.label) {
        if (label.name == "type" && label.value == side) return metric.counter.value;
      }
    }
  }
  ADD_FAILURE() << "no series for " << side;
  return -1;
}

TEST(SunRpcTransportMetricsRegistryTest, ChecksumErrorsCountedPerSide) {
  auto* metrics = SunRpcTransportMetricsRegistry::Singleton();
  EXPECT_EQ(metrics, SunRpcTransportMetricsRegistry::Singleton());
  const std::string before =
      prometheus::TextSerializer().Serialize(metrics->GetRegistry()->Collect());
  EXPECT_NE(std::string::npos,
            before.find("# HELP sunrpc_transport_checksum_errors Exports the checksum errors "
                        "discovered.\n# TYPE sunrpc_transport_checksum_errors counter\n"));
  for (const char* side : {"server", "client"}) {
    EXPECT_NE(std::string::npos,
              before.find(std::string("sunrpc_transport_checksum_errors{component=\"sunrpc_"
                                      "transport\",type=\"") +
                          side + "\"} "))
        << side;
  }
  // The counters live as long as the process: earlier tests may have counted.
  const double server = ChecksumErrors("server");
  const double client = ChecksumErrors("client");
  metrics->IncrementServerErrorCount();
  metrics->IncrementClientErrorCount();
  metrics->IncrementClientErrorCount();
  EXPECT_EQ(server + 1, ChecksumErrors("server"));
  EXPECT_EQ(client + 2, ChecksumErrors("client"));
}

TEST(SunRpcTransportMetricsRegistryTest, TransportThreadsCountWhileThePageCollects) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 1000;
  // The threads make the first use together (run alone, one test per
  // process), then count once the baseline is read.
  std::barrier start(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &start] {
      auto* metrics = SunRpcTransportMetricsRegistry::Singleton();
      start.arrive_and_wait();  // all have the registry
      start.arrive_and_wait();  // baseline read
      for (int i = 0; i < kPerThread; ++i) {
        if (t % 2 == 0) {
          metrics->IncrementServerErrorCount();
        } else {
          metrics->IncrementClientErrorCount();
        }
        if (i % 100 == 0) metrics->GetRegistry()->Collect();
      }
    });
  }
  start.arrive_and_wait();
  const double server = ChecksumErrors("server");
  const double client = ChecksumErrors("client");
  start.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(server + kThreads / 2 * kPerThread, ChecksumErrors("server"));
  EXPECT_EQ(client + kThreads / 2 * kPerThread, ChecksumErrors("client"));
}

}  // namespace
}  // namespace velantra::net
