#include "open_util/misc/metrics_exporter.h"

#include <time.h>

#include <chrono>
#include <iterator>
#include <mutex>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <prometheus/text_serializer.h>

#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/misc/mem_tracer.h"
#include "open_util/net/http_default_handlers.h"
#include "open_util/net/http_rpc.h"
#include "open_util/net/protorpc_transport_sunrpc.h"

DEFINE_bool(metrics_exporter_disable_unique_check, true,
            "Set to true to disable the check that a metrics exporter with the "
            "same component name already exists in the service. Enable this "
            "only for the UTs.");
DEFINE_double(metrics_exporter_summary_error_tolerance, 0.05,
              "It defines the accuracy of the value that will be computed for "
              "the quantile. Value should be between 0 and 1. Value of 0.01 "
              "means 1% error is tolerated.");

namespace velantra::misc {

namespace {

using prometheus::Registry;

// One registry per component name. Exporters of the same name share it, and
// the entry lives while any of them does.
struct RegistryEntry {
  std::shared_ptr<Registry> registry;
  int64_t exporters = 0;
};

struct MetricRegistry {
  thread::SpinLock lock;
  std::unordered_map<std::string, RegistryEntry> map;
};

std::once_flag g_once_var;
MetricRegistry* g_metric_registry = nullptr;

MetricRegistry* GetMetricRegistry() {
  std::call_once(g_once_var, [] {
    g_metric_registry = new MetricRegistry();
    net::HttpServer::HttpDefaultHandlers::g_metricsz_handler =
        &MetricsExporter::MetricsHandler;
  });
  return g_metric_registry;
}

std::shared_ptr<Registry> NewRegistry() {
  return std::make_shared<Registry>(Registry::InsertBehavior::Merge);
}

std::string EscapeLabelValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

MetricsExporter::MetricsExporter(std::string component_name)
    : component_name_(std::move(component_name)),
      registry_(NewRegistry()),
      naming_pattern_("[a-zA-Z_][a-zA-Z0-9_]*") {
  MetricRegistry* metrics = GetMetricRegistry();
  bool existed = false;
  {
    thread::ScopedSpinLocker sl(&metrics->lock);
    auto [it, inserted] = metrics->map.try_emplace(component_name_);
    if (inserted) {
      it->second.registry = registry_;
    } else {
      existed = true;
      // Share the registry, so this exporter's metrics are published too.
      registry_ = it->second.registry;
    }
    ++it->second.exporters;
  }
  if (existed) {
    const std::string msg = "A metric exporter with component name: " +
                            component_name_ + " already exists in the service.";
    if (!FLAGS_metrics_exporter_disable_unique_check) LOG(FATAL) << msg;
    LOG(WARNING) << msg;
  }
}

MetricsExporter::~MetricsExporter() {
  MetricRegistry* metrics = GetMetricRegistry();
  thread::ScopedSpinLocker sl(&metrics->lock);
  auto it = metrics->map.find(component_name_);
  if (it != metrics->map.end() && it->second.registry == registry_ &&
      --it->second.exporters <= 0) {
    metrics->map.erase(it);
  }
}

void MetricsExporter::Unregister(const std::string& component_name) {
  MetricRegistry* metrics = GetMetricRegistry();
  thread::ScopedSpinLocker sl(&metrics->lock);
  metrics->map.erase(component_name);
}

template <typename T, typename Build, typename Make>
T& MetricsExporter::CreateOrGet(SeriesMap<T>* map, const std::string& name,
                                const Labels& labels, Build build, Make make) {
  thread::ScopedSpinLocker sl(&lock_, false);
  MetricKey key(name, labels);
  auto it = map->find(key);
  if (it != map->end()) return *it->second;
  sl.UpgradeToExclusive();
  it = map->find(key);
  if (it != map->end()) return *it->second;
  auto& family = build()
                     .Name(component_name_ + "_" + name)
                     .Labels({{"component", component_name_}})
                     .Register(*registry_);
  T& series = make(family);
  CHECK(map->emplace(std::move(key), &series).second);
  return series;
}

prometheus::Counter& MetricsExporter::CreateOrGetCounter(
    const std::string& name, const std::string& help, const Labels& labels) {
  return CreateOrGet<prometheus::Counter>(
      &counter_map_, name, labels,
      [&] { return std::move(prometheus::BuildCounter().Help(help)); },
      [&](auto& family) -> prometheus::Counter& { return family.Add(labels); });
}

prometheus::Gauge& MetricsExporter::CreateOrGetGauge(const std::string& name,
                                                     const std::string& help,
                                                     const Labels& labels) {
  return CreateOrGet<prometheus::Gauge>(
      &gauge_map_, name, labels,
      [&] { return std::move(prometheus::BuildGauge().Help(help)); },
      [&](auto& family) -> prometheus::Gauge& { return family.Add(labels); });
}

prometheus::Histogram& MetricsExporter::CreateOrGetHistogram(
    const std::string& name, const std::string& help,
    const std::vector<double>& bucket_boundaries, const Labels& labels) {
  return CreateOrGet<prometheus::Histogram>(
      &histogram_map_, name, labels,
      [&] { return std::move(prometheus::BuildHistogram().Help(help)); },
      [&](auto& family) -> prometheus::Histogram& {
        return family.Add(labels, prometheus::Histogram::BucketBoundaries(
                                      bucket_boundaries));
      });
}

prometheus::Summary& MetricsExporter::CreateOrGetSummary(
    const std::string& name, const std::string& help, const Labels& labels,
    int max_age_secs, int age_buckets, const std::vector<double>& quantiles) {
  return CreateOrGet<prometheus::Summary>(
      &summary_map_, name, labels,
      [&] { return std::move(prometheus::BuildSummary().Help(help)); },
      [&](auto& family) -> prometheus::Summary& {
        prometheus::Summary::Quantiles objectives;
        for (double q : quantiles) {
          objectives.push_back(
              {q, FLAGS_metrics_exporter_summary_error_tolerance});
        }
        return family.Add(labels, objectives,
                          std::chrono::milliseconds(max_age_secs * 1000LL),
                          age_buckets);
      });
}

std::vector<prometheus::MetricFamily> MetricsExporter::GetAllMetrics() const {
  return registry_->Collect();
}

std::vector<prometheus::MetricFamily> MetricsExporter::GetAllMetricFamilies() {
  MetricRegistry* metrics = GetMetricRegistry();
  std::vector<prometheus::MetricFamily> families;
  thread::ScopedSpinLocker sl(&metrics->lock);
  for (const auto& [name, entry] : metrics->map) {
    auto collected = entry.registry->Collect();
    families.insert(families.end(), std::make_move_iterator(collected.begin()),
                    std::make_move_iterator(collected.end()));
  }
  return families;
}

void MetricsExporter::AddUptime(bool is_master, const std::string& service) {
  MetricRegistry* metrics = GetMetricRegistry();
  std::shared_ptr<Registry> registry;
  {
    thread::ScopedSpinLocker sl(&metrics->lock);
    auto& entry = metrics->map["process"];
    if (!entry.registry) entry.registry = NewRegistry();
    registry = entry.registry;
  }
  Labels labels;
  if (is_master) labels["is_master"] = "true";
  if (!service.empty()) labels["service"] = service;
  auto& family = prometheus::BuildGauge()
                     .Name("process_start_time_seconds")
                     .Help("Start time of the process since unix epoch in "
                           "seconds.")
                     .Labels({{"component", "process"}})
                     .Register(*registry);
  struct timespec ts;
  PCHECK(clock_gettime(CLOCK_REALTIME, &ts) >= 0);
  family.Add(labels).Set(static_cast<double>(ts.tv_sec));
}

void MetricsExporter::VerifyMetricNameAndLabels(const std::string& name,
                                                const Labels& labels) const {
  if (!std::regex_match(name, naming_pattern_)) {
    LOG(FATAL) << "Metric name: " << name
               << " does not comply with the permissible naming convention.";
  }
  for (const auto& [label, value] : labels) {
    if (!std::regex_match(label, naming_pattern_)) {
      LOG(FATAL) << "Label name: " << label
                 << " does not comply with the permissible naming convention.";
    }
  }
}

std::string MetricsExporter::ConvertHistogramToSummary(
    const std::string& component,
    const std::unordered_map<std::string, SlidingWindowHistogram>& histograms) {
  if (histograms.empty()) return std::string();
  std::string out;
  StringPrintf(&out, "# HELP %s_latency Op execution latency\n",
               component.c_str());
  StringPrintf(&out, "# TYPE %s_latency summary\n", component.c_str());
  const std::string c = EscapeLabelValue(component);
  for (const auto& [label, histogram] : histograms) {
    const SlidingWindowHistogram copy = histogram;
    const auto [count, sum] = copy.GetBucketInfo(-1, WallTime::NowUsecs());
    const std::string labels =
        StringPrintf("component=\"%s\",tracer_label=\"%s\",type=\"mem_tracer\"",
                     c.c_str(), EscapeLabelValue(label).c_str());
    StringPrintf(&out, "%s_latency_count{%s} %ld\n", component.c_str(),
                 labels.c_str(), static_cast<long>(count));
    StringPrintf(&out, "%s_latency_sum{%s} %f\n", component.c_str(),
                 labels.c_str(), static_cast<double>(sum));
    const int64_t now = WallTime::NowUsecs();
    for (double q : {0.5, 0.95, 0.99}) {
      StringPrintf(&out, "%s_latency{%s,quantile=\"%f\"} %f\n",
                   component.c_str(), labels.c_str(), q,
                   static_cast<double>(copy.GetQuantile(q, now)));
    }
  }
  return out;
}

void MetricsExporter::MetricsHandler(std::shared_ptr<net::HttpRpc> rpc) {
  std::vector<prometheus::MetricFamily> families = GetAllMetricFamilies();
  std::vector<prometheus::MetricFamily> transport =
      net::SunRpcTransportMetricsRegistry::Singleton()->GetRegistry()->Collect();
  families.insert(families.end(), std::make_move_iterator(transport.begin()),
                  std::make_move_iterator(transport.end()));
  std::string body = prometheus::TextSerializer().Serialize(families);
  for (const auto& [component, histograms] : MemTracer::GetMetricsForExport()) {
    body += ConvertHistogramToSummary(component, histograms);
  }
  rpc->SendResponse(ZeroCopyBuffer::FromString(std::move(body)));
}

}  // namespace velantra::misc
