/*
 * Keeps registries and extra collectors in two maps under the same names, and gathers both for one
 * name into a single list. Get builds the store on first use, and a reference at namespace scope
 * makes that happen during static initialization. Readers hold the mutex in shared mode, writers
 * in exclusive mode. ProcessCollector reads its figures afresh on each Collect and keeps no state.
 */
#include "kavix/cloud/azure/go/metrics_store.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "util/utils/file_util.h"

namespace velantra::kavix::cloud::azure::go {

MetricsStore& MetricsStore::Get() {
  // The store is never deleted, so it stays usable while other statics are destroyed. The lambda
  // fills it through s, since calling Get here would re-enter this initialization.
  static MetricsStore* store = [] {
    auto* s = new MetricsStore();
    s->Add("default", std::make_shared<prometheus::Registry>());
    s->AddCollector("default", std::make_shared<ProcessCollector>());
    return s;
  }();
  return *store;
}

std::shared_ptr<prometheus::Registry> MetricsStore::Registry(const std::string& name) {
  std::shared_lock l(mu_);
  auto it = registries_.find(name);
  return it == registries_.end() ? nullptr : it->second;
}

void MetricsStore::Add(const std::string& name, std::shared_ptr<prometheus::Registry> registry) {
  std::unique_lock l(mu_);
  // A second Add under a name replaces its registry, whereas AddCollector appends.
  registries_[name] = std::move(registry);
}

void MetricsStore::AddCollector(const std::string& name,
                                std::shared_ptr<prometheus::Collectable> collector) {
  std::unique_lock l(mu_);
  collectors_[name].push_back(std::move(collector));
}

std::vector<prometheus::MetricFamily> MetricsStore::Collect(const std::string& name) {
  std::shared_lock l(mu_);
  std::vector<prometheus::MetricFamily> out;
  if (auto it = registries_.find(name); it != registries_.end()) out = it->second->Collect();
  if (auto it = collectors_.find(name); it != collectors_.end()) {
    // The shared lock is held while collectors run, so a collector must not call Add or
    // AddCollector on this store.
    for (const auto& c : it->second) {
      auto more = c->Collect();
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  return out;
}

namespace {
prometheus::MetricFamily Gauge(const std::string& name, const std::string& help, double value) {
  prometheus::MetricFamily f;
  f.name = name;
  f.help = help;
  f.type = prometheus::MetricType::Gauge;
  prometheus::ClientMetric m;
  m.gauge.value = value;
  f.metric.push_back(m);
  return f;
}
}  // namespace

std::vector<prometheus::MetricFamily> ProcessCollector::Collect() const {
  std::ifstream stat("/proc/self/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the parenthesised command name.
  std::istringstream rest(content.substr(content.rfind(')') + 2));
  std::vector<std::string> f;
  for (std::string w; rest >> w;) f.push_back(w);
  double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  // Index i holds field i + 3 of stat: 11 and 12 are user and system ticks (fields 14 and 15), 21
  // is resident pages (field 24).
  double cpu = f.size() > 12 ? (std::stod(f[11]) + std::stod(f[12])) / ticks : 0;
  double rss = f.size() > 21 ? std::stod(f[21]) * page : 0;
  return {Gauge("process_cpu_seconds_total", "User and system CPU time in seconds.", cpu),
          Gauge("process_resident_memory_bytes", "Resident memory in bytes.", rss),
          Gauge("process_open_fds", "Open file descriptors.", utils::CountDirectoryEntries("/proc/self/fd")),
          Gauge("process_threads", "Threads of the process.", utils::CountDirectoryEntries("/proc/self/task"))};
}

namespace {
// Created at start-up; nothing in the program reads it afterwards.
[[maybe_unused]] MetricsStore& kStore = MetricsStore::Get();
}  // namespace

}  // namespace velantra::kavix::cloud::azure::go
