// The process-wide trace store behind MemTracer; private to the tracer.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "open_util/misc/mem_tracer.h"

namespace velantra::misc {

class GlobalTraceStore {
 public:
  static GlobalTraceStore* Singleton();

  bool CreateComponent(const std::string& name,
                       const std::vector<int64_t>& bounds, int32_t* verbosity,
                       MemTracer::Component** out, bool export_metrics);
  MemTracer::Component* GetComponent(const std::string& name,
                                     bool create_if_missing,
                                     bool export_metrics);
  // The caller holds lock() (shared is enough).
  std::vector<std::pair<std::string, std::shared_ptr<MemTracer::Component>>>
  GetOrderedComponentsLocked();
  MemTracerProto GenerateProto();
  // Adds the sections of one bucket of the named components ("+all": all).
  void GenerateBucketHTML(const std::vector<std::string>& names, int32_t bucket,
                          const std::shared_ptr<w3::HtmlPage>& page);

  thread::SpinLock* lock() { return &lock_; }

 private:
  friend class MemTracer;

  GlobalTraceStore();

  thread::SpinLock lock_;
  std::unordered_map<std::string, std::shared_ptr<MemTracer::Component>>
      components_;
  std::set<std::string> component_names_;
  std::vector<std::string> component_order_;
  std::unordered_set<std::string> ordered_names_;
  std::unordered_map<std::string,
                     std::unordered_map<int64_t,
                                        std::function<void(const std::string&)>>>
      trace_handlers_;
  int64_t next_handler_id_ = 0;
  thread::SafeShardedHashMap<std::string,
                             std::shared_ptr<std::unordered_set<std::string>>, 8>
      tags_;
};

// Points the /tracez page hook at MemTracer::TracezHandler.
void InstallTracezHook();

}  // namespace velantra::misc
