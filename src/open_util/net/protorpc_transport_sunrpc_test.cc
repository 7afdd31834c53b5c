#include "open_util/net/protorpc_transport_sunrpc.h"

#include <string>

#include <gtest/gtest.h>
#include <prometheus/text_serializer.h>

namespace velantra::net {
namespace {

TEST(SunRpcTransportMetricsRegistryTest, ChecksumErrorsCountedPerSide) {
  auto* metrics = SunRpcTransportMetricsRegistry::Singleton();
  EXPECT_EQ(metrics, SunRpcTransportMetricsRegistry::Singleton());
  auto text = [&] { return prometheus::TextSerializer().Serialize(metrics->GetRegistry()->Collect()); };
  const std::string before = text();
  EXPECT_NE(std::string::npos,
            before.find("# HELP sunrpc_transport_checksum_errors Exports the checksum errors "
                        "discovered.\n# TYPE sunrpc_transport_checksum_errors counter\n"));
  EXPECT_NE(std::string::npos,
            before.find("sunrpc_transport_checksum_errors{component=\"sunrpc_transport\","
                        "type=\"server\"} 0\n"));
  EXPECT_NE(std::string::npos,
            before.find("sunrpc_transport_checksum_errors{component=\"sunrpc_transport\","
                        "type=\"client\"} 0\n"));

  metrics->IncrementServerErrorCount();
  metrics->IncrementClientErrorCount();
  metrics->IncrementClientErrorCount();
  const std::string after = text();
  EXPECT_NE(std::string::npos, after.find("type=\"server\"} 1\n"));
  EXPECT_NE(std::string::npos, after.find("type=\"client\"} 2\n"));
}

}  // namespace
}  // namespace velantra::net
