/*
 * Publishes Prometheus metrics grouped by component name and serves them as text over HTTP. An
 * exporter finds or creates its component's registry in a process-wide map, adds a metric to it on
 * first request, and returns the same object for the same name and labels afterwards. Exporters of
 * one name share series, so holder counts decide when a destructor may take a series or family
 * out. A scrape collects the mapped registries, then adds the transport metrics and the memory
 * tracer's histograms.
 */
#include "open_util/misc/metrics_exporter.h"

#include <time.h>

#include <cctype>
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
// Read when a summary is created, so a later change leaves existing summaries alone. With 0.05,
// the value reported for quantile 0.5 has a rank between about 0.45 and 0.55.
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
  // Changed only under the map's lock. AddUptime creates its entry without raising it.
  int64_t exporters = 0;
};

struct MetricRegistry {
  thread::SpinLock lock;
  std::unordered_map<std::string, RegistryEntry> map;
  // Holders of each series and family that exporters created, across the
  // exporters sharing a registry. Creation and removal run under `series_mu`,
  // so a series being handed out is never removed at the same time.
  std::mutex series_mu;
  // Keyed by object address, and guarded by `series_mu`. Exporters sharing a registry get the same
  // address for the same name and labels.
  std::unordered_map<const void*, int64_t> holders;
};

std::once_flag g_once_var;
MetricRegistry* g_metric_registry = nullptr;

MetricRegistry* GetMetricRegistry() {
  // The first use of the registry map also installs the scrape handler.
  std::call_once(g_once_var, [] {
    g_metric_registry = new MetricRegistry();
    net::HttpServer::HttpDefaultHandlers::g_metricsz_handler =
        &MetricsExporter::MetricsHandler;
  });
  return g_metric_registry;
}

std::shared_ptr<Registry> NewRegistry() {
  // Merge makes a repeated registration of the same family return the existing one. CreateOrGet
  // depends on this, since it registers the family again for each new label set.
  return std::make_shared<Registry>(Registry::InsertBehavior::Merge);
}

// The family name with every character the exposition format does not allow
// in a metric name mapped to '_' (component names such as "my-queue" are in
// use); a leading digit gets a '_' in front.
std::string MetricName(const std::string& name) {
  // For example, "9-lives" becomes "_9_lives" and an empty name becomes "_". Distinct names can
  // collide: "a-b" and "a_b" both give "a_b".
  std::string out;
  out.reserve(name.size() + 1);
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) out += '_';
  for (const char c : name) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':';
    out += ok ? c : '_';
  }
  return out;
}

// A bare quote would end the label value and a newline the sample, so both are escaped, as is the
// backslash that introduces an escape.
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
    // Counted under the same lock as the lookup, so the last other exporter cannot erase the entry
    // in between.
    ++it->second.exporters;
  }
  if (existed) {
    const std::string msg = "A metric exporter with component name: " +
                            component_name_ + " already exists in the service.";
    if (!FLAGS_metrics_exporter_disable_unique_check) LOG(FATAL) << msg;
    LOG(WARNING) << msg;
  }
}

// Gives back the held series first, then this exporter's share of the registry entry. References
// from CreateOrGet must not be used afterwards.
MetricsExporter::~MetricsExporter() {
  MetricRegistry* metrics = GetMetricRegistry();
  {
    std::lock_guard<std::mutex> g(metrics->series_mu);
    for (const HeldSeries& held : held_) {
      // If two exporters hold one series, the first destructor takes the count from 2 to 1 and
      // leaves it published; the second reaches 0 and removes it.
      if (--metrics->holders[held.series] == 0) {
        metrics->holders.erase(held.series);
        held.remove_series();
      }
      // The family is counted once per held series, so it goes only after they do. Removing it
      // earlier would destroy series still in use.
      if (--metrics->holders[held.family] == 0) {
        metrics->holders.erase(held.family);
        held.remove_family();
      }
    }
  }
  thread::ScopedSpinLocker sl(&metrics->lock);
  // Unregister may have dropped the entry and a newer exporter may have put another registry under
  // the name. Comparing registries before the decrement keeps this exporter from lowering a count
  // it never raised.
  auto it = metrics->map.find(component_name_);
  if (it != metrics->map.end() && it->second.registry == registry_ &&
      --it->second.exporters <= 0) {
    metrics->map.erase(it);
  }
}

// Only takes the component out of scrapes. Live exporters keep their registry through the shared
// pointer, while the next exporter of that name starts with a new one.
void MetricsExporter::Unregister(const std::string& component_name) {
  MetricRegistry* metrics = GetMetricRegistry();
  thread::ScopedSpinLocker sl(&metrics->lock);
  metrics->map.erase(component_name);
}

// A hit needs only the first lookup; a miss takes exclusive access and registers. `build` supplies
// the family builder, `make` adds the series, and `unpublished` supplies a standalone metric if
// publishing throws. None of them runs for a key already in the map, so different help text,
// buckets or quantiles passed later have no effect.
template <typename T, typename Build, typename Make, typename Unpublished>
T& MetricsExporter::CreateOrGet(SeriesMap<T>* map, const std::string& name,
                                const Labels& labels, Build build, Make make,
                                Unpublished unpublished) {
  thread::ScopedSpinLocker sl(&lock_, false);
  MetricKey key(name, labels);
  auto it = map->find(key);
  if (it != map->end()) return *it->second;
  sl.UpgradeToExclusive();
  // Another thread may have added the key before exclusive access was gained, so the lookup is
  // repeated.
  it = map->find(key);
  if (it != map->end()) return *it->second;
  MetricRegistry* metrics = GetMetricRegistry();
  T* series = nullptr;
  {
    std::lock_guard<std::mutex> g(metrics->series_mu);
    // prometheus-cpp throws on what the exposition format cannot carry (a
    // label name it refuses, a family name of another kind); that must not
    // end the caller.
    try {
      // Component "my-queue" with name "depth" gives the family my_queue_depth, while the
      // component label keeps the spelling my-queue.
      auto& family = build()
                         .Name(MetricName(component_name_ + "_" + name))
                         .Labels({{"component", component_name_}})
                         .Register(*registry_);
      series = &make(family);
      ++metrics->holders[&family];
      ++metrics->holders[series];
      // The destructor runs these removers. The captured registry pointer keeps the family alive
      // until then, even after Unregister.
      held_.push_back(
          {&family, series, [&family, series] { family.Remove(series); },
           [registry = registry_, &family] { registry->Remove(family); }});
    } catch (const std::exception& e) {
      LOG(ERROR) << "Metric " << name << " of component " << component_name_
                 << " cannot be published: " << e.what();
    }
  }
  // The caller still gets a working metric, though no scrape shows it. It is stored under the key
  // too, so later calls return it without trying to publish again.
  if (series == nullptr) {
    std::shared_ptr<T> own = unpublished();
    series = own.get();
    unpublished_.push_back(std::move(own));
  }
  CHECK(map->emplace(std::move(key), series).second);
  return *series;
}

prometheus::Counter& MetricsExporter::CreateOrGetCounter(
    const std::string& name, const std::string& help, const Labels& labels) {
  return CreateOrGet<prometheus::Counter>(
      &counter_map_, name, labels,
      [&] { return std::move(prometheus::BuildCounter().Help(help)); },
      [&](auto& family) -> prometheus::Counter& { return family.Add(labels); },
      [] { return std::make_shared<prometheus::Counter>(); });
}

prometheus::Gauge& MetricsExporter::CreateOrGetGauge(const std::string& name,
                                                     const std::string& help,
                                                     const Labels& labels) {
  return CreateOrGet<prometheus::Gauge>(
      &gauge_map_, name, labels,
      [&] { return std::move(prometheus::BuildGauge().Help(help)); },
      [&](auto& family) -> prometheus::Gauge& { return family.Add(labels); },
      [] { return std::make_shared<prometheus::Gauge>(); });
}

// Boundaries must ascend. A series that already exists in the shared registry keeps the boundaries
// it was created with.
prometheus::Histogram& MetricsExporter::CreateOrGetHistogram(
    const std::string& name, const std::string& help,
    const std::vector<double>& bucket_boundaries, const Labels& labels) {
  return CreateOrGet<prometheus::Histogram>(
      &histogram_map_, name, labels,
      [&] { return std::move(prometheus::BuildHistogram().Help(help)); },
      [&](auto& family) -> prometheus::Histogram& {
        return family.Add(labels, prometheus::Histogram::BucketBoundaries(
                                      bucket_boundaries));
      },
      [&] {
        try {
          return std::make_shared<prometheus::Histogram>(bucket_boundaries);
        } catch (const std::exception&) {  // boundaries out of order
          // With no boundaries there is just the +Inf bucket, so count and sum still work.
          return std::make_shared<prometheus::Histogram>(
              prometheus::Histogram::BucketBoundaries{});
        }
      });
}

// Quantiles cover a sliding window of max_age_secs split into age_buckets steps: 60 seconds and 5
// buckets rotate every 12 seconds.
prometheus::Summary& MetricsExporter::CreateOrGetSummary(
    const std::string& name, const std::string& help, const Labels& labels,
    int max_age_secs, int age_buckets, const std::vector<double>& quantiles) {
  auto objectives = [&] {
    prometheus::Summary::Quantiles out;
    for (double q : quantiles) {
      out.push_back({q, FLAGS_metrics_exporter_summary_error_tolerance});
    }
    return out;
  };
  // LL makes the product 64-bit; a 32-bit int would overflow above 2147483 seconds.
  const std::chrono::milliseconds max_age(max_age_secs * 1000LL);
  return CreateOrGet<prometheus::Summary>(
      &summary_map_, name, labels,
      [&] { return std::move(prometheus::BuildSummary().Help(help)); },
      [&](auto& family) -> prometheus::Summary& {
        return family.Add(labels, objectives(), max_age, age_buckets);
      },
      [&] {
        try {
          return std::make_shared<prometheus::Summary>(objectives(), max_age,
                                                       age_buckets);
        } catch (const std::exception&) {
          return std::make_shared<prometheus::Summary>(
              prometheus::Summary::Quantiles{});
        }
      });
}

std::vector<prometheus::MetricFamily> MetricsExporter::GetAllMetrics() const {
  return registry_->Collect();
}

// The map lock is held throughout, so no entry is erased during the iteration. Component order
// follows the hash map and is unspecified.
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

// Records the wall-clock time of this call, so the value matches the process start only if called
// at startup. Repeating the same arguments overwrites the gauge; different ones add a series.
void MetricsExporter::AddUptime(bool is_master, const std::string& service) {
  MetricRegistry* metrics = GetMetricRegistry();
  std::shared_ptr<Registry> registry;
  {
    thread::ScopedSpinLocker sl(&metrics->lock);
    auto& entry = metrics->map["process"];
    // A new entry starts with a null registry, which GetAllMetricFamilies would dereference, so it
    // is filled before the lock is released.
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

// Ends the process on a bad name, whereas MetricName rewrites it. The whole string must match:
// queue_depth passes; queue-depth, 9lives and an empty name do not.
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

// Produces exposition text directly: one HELP and TYPE pair, then count, sum and three quantiles
// per tracer label. An empty map yields an empty string, so no header appears without samples.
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
    // The casts make the arguments match %ld and %f whatever types the histogram returns.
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

// Transport metrics live in a registry outside the component map, so they are collected separately
// and merged before serialization.
void MetricsExporter::MetricsHandler(std::shared_ptr<net::HttpRpc> rpc) {
  std::vector<prometheus::MetricFamily> families = GetAllMetricFamilies();
  std::vector<prometheus::MetricFamily> transport =
      net::SunRpcTransportMetricsRegistry::Singleton()->GetRegistry()->Collect();
  families.insert(families.end(), std::make_move_iterator(transport.begin()),
                  std::make_move_iterator(transport.end()));
  std::string body = prometheus::TextSerializer().Serialize(families);
  // These histograms are already text when converted, so they are appended after the families are
  // serialized.
  for (const auto& [component, histograms] : MemTracer::GetMetricsForExport()) {
    body += ConvertHistogramToSummary(component, histograms);
  }
  rpc->SendResponse(ZeroCopyBuffer::FromString(std::move(body)));
}

}  // namespace velantra::misc
