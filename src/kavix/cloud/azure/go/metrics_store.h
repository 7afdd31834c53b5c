// The process-wide store of metric registries, created at start-up with the
// "default" registry and collectors of process statistics.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <prometheus/collectable.h>
#include <prometheus/registry.h>

namespace velantra::kavix::cloud::azure::go {

class MetricsStore {
 public:
  static MetricsStore& Get();

  std::shared_ptr<prometheus::Registry> Registry(const std::string& name);
  void Add(const std::string& name, std::shared_ptr<prometheus::Registry> registry);
  // Collectors registered under a registry's name.
  void AddCollector(const std::string& name, std::shared_ptr<prometheus::Collectable> collector);
  std::vector<prometheus::MetricFamily> Collect(const std::string& name);

 private:
  std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<prometheus::Registry>> registries_;
  std::map<std::string, std::vector<std::shared_ptr<prometheus::Collectable>>> collectors_;
};

// Resident memory, CPU time, open descriptors and threads of this process,
// read from /proc/self.
class ProcessCollector : public prometheus::Collectable {
 public:
  std::vector<prometheus::MetricFamily> Collect() const override;
};

}  // namespace velantra::kavix::cloud::azure::go
