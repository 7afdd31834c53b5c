/*
 * Checks the exporter mostly through the rendered page: a test creates series, fetches /metrics
 * through the installed default handler, and searches the returned text with Count and ValueOf.
 * Tracer counts and transport counters live for the whole process, so the tests that use them
 * compare a value read before an action with one read after it. Tests that fetch the page first
 * create an exporter or call AddUptime, because the fetch goes through a handler hook that must
 * already be set.
 */
#include "open_util/misc/metrics_exporter.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <prometheus/text_serializer.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/misc/mem_tracer.h"
#include "open_util/net/http_default_handlers.h"
#include "open_util/net/http_rpc.h"
#include "open_util/net/protorpc_transport_sunrpc.h"

namespace velantra::misc {
namespace {

// Calls the handler directly, with no server or socket. The send callback writes into a local by
// reference and the body is returned right after the hook, so the handler has to send its response
// before it returns.
std::string FetchMetrics() {
  auto hook = net::HttpServer::HttpDefaultHandlers::g_metricsz_handler.load();
  EXPECT_NE(nullptr, hook);
  auto rpc = net::HttpRpc::CreatePtr(true, 1);
  rpc->request()->set_uri("/metrics");
  std::string body;
  rpc->response()->set_send_func([&](net::HttpRpc::Ptr done) {
    EXPECT_EQ(200, done->response()->status_code());
    body = done->response()->body_zcbuf()->ToString();
  });
  hook(rpc);
  return body;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int Count(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) ++n;
  return n;
}

// The value of the first sample line that starts with `series`, or -1.
double ValueOf(const std::string& page, const std::string& series) {
  // The match can be anywhere in the text, so callers pass the complete label set up to the
  // closing brace and space. stod then stops at the end of the number and ignores the rest of the
  // page. Counters never go below zero, which leaves -1 free to mean "not on the page".
  const size_t at = page.find(series);
  if (at == std::string::npos) return -1;
  return std::stod(page.substr(at + series.size()));
}

TEST(MetricsExporterTest, SeriesAreCreatedOnceAndPublished) {
  MetricsExporter exporter("qos");
  // The help text of this first call is the one expected on the page; the "other help" and
  // "ignored" texts below must not replace it.
  auto& a = exporter.CreateOrGetCounter("requests", "Requests served", {{"op", "read"}});
  auto& again = exporter.CreateOrGetCounter("requests", "other help", {{"op", "read"}});
  EXPECT_EQ(&a, &again);
  exporter.CreateOrGetCounter("requests", "ignored", {{"op", "write"}}).Increment(3);
  // Labels is an ordered map, so the order in the initialiser does not matter: both spellings
  // build the same key, and the page lists a before b.
  exporter.CreateOrGetGauge("depth", "Queue depth", {{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(&exporter.CreateOrGetGauge("depth", "", {{"a", "1"}, {"b", "2"}}),
            &exporter.CreateOrGetGauge("depth", "", {{"b", "2"}, {"a", "1"}}));
  // 5 lies above the bound 1 and within the bound 10, so the le="10" bucket is expected to hold
  // one observation.
  exporter.CreateOrGetHistogram("size", "Sizes", {1, 10}).Observe(5);
  exporter.CreateOrGetSummary("lat", "Latency", {}, 60, 5, {0.5, 0.9}).Observe(1);

  const std::string page = FetchMetrics();
  // One HELP and one TYPE line although there are two label sets: op=read and op=write are series
  // of one family.
  EXPECT_EQ(1, Count(page, "# HELP qos_requests Requests served\n"));
  EXPECT_EQ(1, Count(page, "# TYPE qos_requests counter\n"));
  EXPECT_NE(std::string::npos, page.find("qos_requests{component=\"qos\",op=\"read\"} 0"));
  EXPECT_NE(std::string::npos, page.find("qos_requests{component=\"qos\",op=\"write\"} 3"));
  EXPECT_NE(std::string::npos, page.find("qos_depth{component=\"qos\",a=\"1\",b=\"2\"} 0"));
  EXPECT_NE(std::string::npos, page.find("qos_size_bucket{component=\"qos\",le=\"10\"} 1"));
  EXPECT_NE(std::string::npos, page.find("qos_lat{component=\"qos\",quantile=\"0.9\"}"));
}

TEST(MetricsExporterTest, SecondExporterOfAComponentSharesItsRegistry) {
  // Held by pointer so that the test can destroy this exporter before its last fetch.
  auto first = std::make_unique<MetricsExporter>("shared_component");
  first->CreateOrGetGauge("one", "First").Set(1);
  {
    MetricsExporter second("shared_component");
    second.CreateOrGetGauge("two", "Second").Set(2);
    const std::string page = FetchMetrics();
    EXPECT_NE(std::string::npos, page.find("shared_component_one{component=\"shared_component\"} 1"));
    EXPECT_NE(std::string::npos, page.find("shared_component_two{component=\"shared_component\"} 2"));
  }
  // The first one's metrics survive the second's destruction; the second's
  // own go with it, those both hold stay.
  {
    MetricsExporter second("shared_component");
    second.CreateOrGetGauge("two", "Second").Set(2);
    // Both exporters now hold this gauge. Setting 3 through the second must change the first one's
    // series, and the value must still be there once the second is gone.
    second.CreateOrGetGauge("one", "First").Set(3);
  }
  const std::string page = FetchMetrics();
  EXPECT_EQ(std::string::npos, page.find("shared_component_two")) << page;
  EXPECT_EQ(1, Count(page, "shared_component_one{component=\"shared_component\"} 3"))
      << page;
  // Drops the last holder of the gauge, so the series has to leave the page as well.
  first.reset();
  EXPECT_EQ(std::string::npos, FetchMetrics().find("shared_component_one"));
}

// Four calls with three distinct label sets must give three series. The closing brace and space in
// each search string keep the plain series from matching the ones with an extra label.
TEST(MetricsExporterTest, StartTimeGauge) {
  MetricsExporter::AddUptime(false, "");
  MetricsExporter::AddUptime(false, "");
  MetricsExporter::AddUptime(true, "");
  MetricsExporter::AddUptime(false, "svc");
  const std::string page = FetchMetrics();
  EXPECT_EQ(1, Count(page, "process_start_time_seconds{component=\"process\"} "));
  EXPECT_EQ(1, Count(page, "process_start_time_seconds{component=\"process\",is_master=\"true\"} "));
  EXPECT_EQ(1, Count(page, "process_start_time_seconds{component=\"process\",service=\"svc\"} "));
}

TEST(MetricsExporterTest, TracerHistogramsBecomeSummaries) {
  // With no histograms there is not even a HELP or TYPE header.
  EXPECT_EQ("", MetricsExporter::ConvertHistogramToSummary("c", {}));
  std::unordered_map<std::string, SlidingWindowHistogram> histograms;
  // The quote in the key checks that label values are escaped in the output.
  histograms.emplace("op\"q", SlidingWindowHistogram(30000000, 60, {1000, 2000}));
  const std::string text = MetricsExporter::ConvertHistogramToSummary("c", histograms);
  // "c_latency{" first occurs at a quantile line, as the count and sum names continue with an
  // underscore. Cutting there compares just the header, count and sum.
  EXPECT_EQ(
      "# HELP c_latency Op execution latency\n"
      "# TYPE c_latency summary\n"
      "c_latency_count{component=\"c\",tracer_label=\"op\\\"q\",type=\"mem_tracer\"} 0\n"
      "c_latency_sum{component=\"c\",tracer_label=\"op\\\"q\",type=\"mem_tracer\"} 0.000000\n",
      text.substr(0, text.find("c_latency{")));
  EXPECT_NE(std::string::npos, text.find(",quantile=\"0.990000\"} "));

  // Components that export metrics show up on /metrics.
  MetricsExporter installs_the_page("tracer_summaries");
  MemTracer::CreateComponent("exported_tracer", {}, nullptr, false, true);
  const std::string count_series =
      "exported_tracer_latency_count{component=\"exported_tracer\","
      "tracer_label=\"traced\",type=\"mem_tracer\"} ";
  // Earlier runs in this process may have traced already.
  const double before = std::max(0.0, ValueOf(FetchMetrics(), count_series));
  auto t = MemTracer::CreatePtr("exported_tracer");
  t->Start("traced");
  t->Finish(false);
  // The tracer is still in scope here, so the count has to come from Finish and not from its
  // destruction. If the series was missing before, ValueOf gave -1, max made it 0, and 1 is
  // expected now.
  EXPECT_EQ(before + 1, ValueOf(FetchMetrics(), count_series));
}

TEST(MetricsExporterTest, TransportChecksumErrorsFollowTheComponents) {
  // The name sorts after "sunrpc_transport", so the order check below shows that the transport
  // counters follow the components instead of being sorted in among them.
  MetricsExporter exporter("zz_last_by_name");
  exporter.CreateOrGetCounter("hits", "Hits").Increment();
  const std::string page = FetchMetrics();
  const std::string server =
      "sunrpc_transport_checksum_errors{component=\"sunrpc_transport\",type=\"server\"} ";
  const std::string client =
      "sunrpc_transport_checksum_errors{component=\"sunrpc_transport\",type=\"client\"} ";
  EXPECT_EQ(1, Count(page, "# TYPE sunrpc_transport_checksum_errors counter\n"));
  // The counters are process-wide: earlier tests may have counted.
  const double server_before = ValueOf(page, server);
  const double client_before = ValueOf(page, client);
  // A missing series would read as -1, so these two checks also prove that both are present.
  EXPECT_GE(server_before, 0);
  EXPECT_GE(client_before, 0);
  EXPECT_LT(page.find("zz_last_by_name_hits"), page.find("sunrpc_transport_checksum_errors"));

  net::SunRpcTransportMetricsRegistry::Singleton()->IncrementClientErrorCount();
  const std::string after = FetchMetrics();
  EXPECT_EQ(server_before, ValueOf(after, server));
  EXPECT_EQ(client_before + 1, ValueOf(after, client));
}

TEST(MetricsExporterTest, NamesTheFormatRefusesNeverThrow) {
  {
    MetricsExporter dashed("my-queue.1");
    dashed.CreateOrGetGauge("depth", "Depth").Set(4);
    MetricsExporter digit("9lives");
    digit.CreateOrGetCounter("x", "X").Increment();
    const std::string page = FetchMetrics();
    // In the family name the dash and the dot become underscores, while the component label keeps
    // the original text. A leading digit gets an underscore in front, as in _9lives_x.
    EXPECT_NE(std::string::npos, page.find("my_queue_1_depth{component=\"my-queue.1\"} 4"))
        << page;
    EXPECT_NE(std::string::npos, page.find("_9lives_x{component=\"9lives\"} 1"));
  }
  MetricsExporter exporter("refused");
  // Each works as a series of its own, left off /metrics.
  auto& bad_label = exporter.CreateOrGetCounter("c", "", {{"bad-label", "v"}});
  bad_label.Increment(2);
  EXPECT_EQ(2, bad_label.Value());
  // An unpublished series is still remembered under its name and labels, so asking again returns
  // the same object with its count intact.
  EXPECT_EQ(&bad_label, &exporter.CreateOrGetCounter("c", "", {{"bad-label", "v"}}));
  // This label collides with the constant component label that every family carries.
  exporter.CreateOrGetCounter("c", "", {{"component", "clash"}}).Increment();
  exporter.CreateOrGetGauge("c", "other kind, same family name").Set(1);
  // The bucket bounds descend, whereas a histogram needs them in ascending order.
  exporter.CreateOrGetHistogram("h", "", {10, 1}).Observe(5);
  exporter.CreateOrGetCounter("__reserved", "", {{"__name", "x"}}).Increment();
  // The refused requests for the same name must not stop a valid label set from being published.
  exporter.CreateOrGetCounter("c", "", {{"op", "ok"}}).Increment(7);
  const std::string page = FetchMetrics();
  EXPECT_NE(std::string::npos, page.find("refused_c{component=\"refused\",op=\"ok\"} 7"));
  EXPECT_EQ(std::string::npos, page.find("bad-label"));
  EXPECT_EQ(std::string::npos, page.find("clash"));
}

TEST(MetricsExporterTest, NamingPatternIsFatal) {
  MetricsExporter exporter("naming");
  // The pattern applies to the names alone; a label value may contain spaces and punctuation.
  exporter.VerifyMetricNameAndLabels("good_name", {{"fine", "any value!"}});
  // The death check runs its statement in a child process, so the fatal error does not end the
  // test run.
  EXPECT_DEATH(exporter.VerifyMetricNameAndLabels("bad-name", {}),
               "Metric name: bad-name does not comply");
  EXPECT_DEATH(exporter.VerifyMetricNameAndLabels("ok", {{"9bad", "v"}}),
               "Label name: 9bad does not comply");
}

}  // namespace
}  // namespace velantra::misc
