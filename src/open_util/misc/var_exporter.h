// Exported variables: components register a provider once; each collection
// hands every provider a VarExporter (on the provider's runner when it has
// one) into which it writes its values, and completes when the last provider
// lets go of its exporter. /varz shows the result as a table, JSON or the
// protobuf wire format; a failure dump writes the table to a file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "open_util/misc/var_exporter.pb.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/spin_lock.h"

namespace velantra::net {
class HttpRpc;
}  // namespace velantra::net

namespace velantra::misc {

// Values of one Export call, grouped by type.
struct ExportedVariables {
  std::vector<std::pair<std::string, int64_t>> int64_vars;
  std::vector<std::pair<std::string, double>> double_vars;
  std::vector<std::pair<std::string, std::string>> string_vars;
  std::vector<std::pair<std::string, bool>> bool_vars;
};

class VarExporter {
 public:
  using Ptr = std::shared_ptr<VarExporter>;
  using ProviderFunc = std::function<void(Ptr)>;
  using DoneCb = std::function<void(std::shared_ptr<VarExporterProto>)>;

  // Returns the registration id. runner may be null.
  static int64_t Register(const std::string& name, ProviderFunc provider,
                          std::shared_ptr<thread::ClosureRunner> runner);
  static void Unregister(int64_t id);

  // One collection over the providers named prefix (all when empty). done
  // runs on the thread that lets go of the last exporter.
  static void GetExportedVariables(DoneCb done,
                                   std::shared_ptr<thread::ClosureRunner> runner,
                                   const std::string& prefix = std::string());

  // Stores value under "<provider>/<name>".
  void Export(const std::string& name, const std::string& value);
  void Export(const std::string& name, const char* value) {
    Export(name, std::string(value));
  }
  void Export(const std::string& name, int64_t value);
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
             !std::is_same_v<T, int64_t>)
  void Export(const std::string& name, T value) {
    Export(name, static_cast<int64_t>(value));
  }
  void Export(const std::string& name, double value);
  void Export(const std::string& name, bool value);
  // Stores every value under "<provider>/<group>/<name>".
  void Export(const std::string& group, const ExportedVariables& vars);

  // Renders /varz into <program>.vars.<pid>[.<id>].html in the dump dir.
  static void DumpAllExportedVars(int64_t dump_id);
  // Installs the "var_exporter" failure functor.
  static void DumpVarsOnFailure();

  // /varz.
  static void VarzHandler(std::shared_ptr<net::HttpRpc> rpc,
                          std::shared_ptr<thread::ClosureRunner> runner);
  static std::string ValueProtoToString(const VarExporterProto::ValueProto& v);

  VarExporter(std::shared_ptr<const std::string> name,
              std::shared_ptr<thread::SpinLock> collection_lock,
              std::shared_ptr<VarExporterProto> result)
      : name_(std::move(name)),
        collection_lock_(std::move(collection_lock)),
        result_(std::move(result)) {}

 private:
  template <typename Setter>
  void Store(const std::string& key, Setter setter);

  std::shared_ptr<const std::string> name_;
  std::shared_ptr<thread::SpinLock> collection_lock_;
  std::shared_ptr<VarExporterProto> result_;
};

}  // namespace velantra::misc
