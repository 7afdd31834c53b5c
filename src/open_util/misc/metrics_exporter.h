// Per-component Prometheus metrics (counters, gauges, histograms, summaries)
// published with the tracer's latency histograms on /metrics in the text
// exposition format. Family names are "<component>_<name>" and every family
// carries the constant label component=<component>.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <gflags/gflags_declare.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <prometheus/summary.h>

#include "open_util/base/sliding_window_histogram.h"
#include "open_util/thread/spin_lock.h"

DECLARE_bool(metrics_exporter_disable_unique_check);
DECLARE_double(metrics_exporter_summary_error_tolerance);

namespace velantra::net {
class HttpRpc;
}  // namespace velantra::net

namespace velantra::misc {

class MetricsExporter {
 public:
  using Labels = std::map<std::string, std::string>;

  explicit MetricsExporter(std::string component_name);
  ~MetricsExporter();

  MetricsExporter(const MetricsExporter&) = delete;
  MetricsExporter& operator=(const MetricsExporter&) = delete;

  // The same name and labels give the same series; the help text (and the
  // buckets, age and quantiles) of later calls are ignored.
  prometheus::Counter& CreateOrGetCounter(const std::string& name,
                                          const std::string& help,
                                          const Labels& labels = {});
  prometheus::Gauge& CreateOrGetGauge(const std::string& name,
                                      const std::string& help,
                                      const Labels& labels = {});
  prometheus::Histogram& CreateOrGetHistogram(
      const std::string& name, const std::string& help,
      const std::vector<double>& bucket_boundaries, const Labels& labels = {});
  prometheus::Summary& CreateOrGetSummary(const std::string& name,
                                          const std::string& help,
                                          const Labels& labels, int max_age_secs,
                                          int age_buckets,
                                          const std::vector<double>& quantiles);

  std::vector<prometheus::MetricFamily> GetAllMetrics() const;
  static std::vector<prometheus::MetricFamily> GetAllMetricFamilies();
  static void Unregister(const std::string& component_name);
  // Publishes the start time as process_start_time_seconds.
  static void AddUptime(bool is_master, const std::string& service);
  // Fatal when the name or a label name breaks the naming pattern.
  void VerifyMetricNameAndLabels(const std::string& name,
                                 const Labels& labels) const;
  static std::string ConvertHistogramToSummary(
      const std::string& component,
      const std::unordered_map<std::string, SlidingWindowHistogram>& histograms);
  // /metrics.
  static void MetricsHandler(std::shared_ptr<net::HttpRpc> rpc);

  const std::string& component_name() const { return component_name_; }

 private:
  using MetricKey = std::tuple<std::string, Labels>;
  struct MetricHasher {
    size_t operator()(const MetricKey& key) const {
      return std::hash<std::string>()(std::get<0>(key));
    }
  };
  template <typename T>
  using SeriesMap = std::unordered_map<MetricKey, T*, MetricHasher>;

  // A series this exporter holds a reference on; exporters of one component
  // share a registry, so a series or family goes when its last holder does.
  struct HeldSeries {
    const void* family;
    const void* series;
    std::function<void()> remove_series;
    std::function<void()> remove_family;
  };

  // `unpublished` makes a series outside any registry, for when
  // prometheus-cpp refuses the one asked for.
  template <typename T, typename Build, typename Make, typename Unpublished>
  T& CreateOrGet(SeriesMap<T>* map, const std::string& name,
                 const Labels& labels, Build build, Make make,
                 Unpublished unpublished);

  const std::string component_name_;
  std::shared_ptr<prometheus::Registry> registry_;
  const std::regex naming_pattern_;
  mutable thread::SpinLock lock_;
  SeriesMap<prometheus::Summary> summary_map_;
  SeriesMap<prometheus::Histogram> histogram_map_;
  SeriesMap<prometheus::Counter> counter_map_;
  SeriesMap<prometheus::Gauge> gauge_map_;
  std::vector<HeldSeries> held_;
  // Series that could not be registered (a name or label the exposition
  // format refuses): they work, but /metrics does not show them.
  std::vector<std::shared_ptr<void>> unpublished_;
};

}  // namespace velantra::misc
