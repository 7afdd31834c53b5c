/*
 * Collects named values from registered providers and renders them for the /varz page or a dump
 * file. A process-wide registry maps ids to providers; a collection copies the matching entries
 * under the registry lock, then gives each provider its own exporter, inline or through a runner.
 * The exporters of one collection share a result message and a spin lock, and the reference count
 * of that lock tells when the collection is over: dropping the last reference calls the done
 * callback. VarzHandler ties a collection to an HTTP request, and the dump path reuses it with a
 * request it creates itself.
 */
#include "open_util/misc/var_exporter.h"

#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include <glog/logging.h>
#include <google/protobuf/util/json_util.h>

#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/misc/atomic_file.h"
#include "open_util/misc/program.h"
#include "open_util/net/http_default_handlers.h"
#include "open_util/net/http_rpc.h"
#include "open_util/w3/html_page.h"
#include "open_util/w3/html_table.h"
#include "open_util/w3/http_uri.h"

namespace velantra::misc {

namespace {

struct Provider {
  // Ends in "/" already, so an exporter builds a key by plain appending. Exporters share this
  // string, which keeps it valid after Unregister.
  std::shared_ptr<const std::string> name;
  VarExporter::ProviderFunc func;
  std::shared_ptr<thread::ClosureRunner> runner;
};

struct Registry {
  // Guards next_id and providers.
  thread::SpinLock lock;
  int64_t next_id = 0;
  std::unordered_map<int64_t, Provider> providers;
};

// The first call also installs the /varz hook, so the hook stays unset until something uses the
// registry. The static initializer runs once even with concurrent callers, and the object is not
// deleted, so it remains usable during static destruction.
Registry* GetRegistry() {
  static Registry* const registry = [] {
    auto* r = new Registry();
    net::HttpServer::HttpDefaultHandlers::g_varz_handler =
        &VarExporter::VarzHandler;
    return r;
  }();
  return registry;
}

// Produces digits lowest first and reverses them at the end; the minus sign is appended last so
// that it ends up in front. For -15 the buffer grows "5", "51", "51-" and becomes "-15".
std::string Int128ToString(__int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  // Negating in the unsigned type keeps the lowest value, -2^127, well defined; its positive
  // counterpart does not fit in __int128.
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v)
                                 : static_cast<unsigned __int128>(v);
  std::string digits;
  while (u > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string UInt128ToString(unsigned __int128 u) {
  // The loop below emits nothing for zero, so zero needs its own return.
  if (u == 0) return "0";
  std::string digits;
  while (u > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

void SendVarz(const std::shared_ptr<net::HttpRpc>& rpc, bool json, bool proto,
              const VarExporterProto& result) {
  std::string body;
  if (json) {
    if (!google::protobuf::util::MessageToJsonString(result, &body).ok()) {
      // A failed conversion still sends a response: status 500 with a plain text body.
      rpc->response()->set_status_code(
          net::HttpRpc::Response::kInternalServerError);
      body = "Cannot print the exported variables as JSON";
    }
  } else if (proto) {
    result.SerializeToString(&body);
  } else {
    std::vector<std::pair<std::string, const VarExporterProto::ValueProto*>>
        entries;
    // Protobuf map iteration order is unspecified, so the rows are sorted by key. The entries
    // point into result, which must stay unchanged until the table is filled.
    for (const auto& [key, value] : result.key_value_pair_map()) {
      entries.emplace_back(key, &value);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    auto table = std::make_shared<w3::HtmlTable>();
    table->SetCell(0, 0, "Variable");
    table->SetCell(0, 1, "Value");
    // Row 0 holds the headings.
    int row = 1;
    for (const auto& [key, value] : entries) {
      table->SetCell(row, 0, key);
      table->SetCell(row, 1, VarExporter::ValueProtoToString(*value));
      ++row;
    }
    w3::HtmlPage page("Exported Variables");
    page.AddComponent(table);
    body = page.ToString();
  }
  rpc->SendResponse(ZeroCopyBuffer::FromString(std::move(body)));
}

}  // namespace

// Ids count up from 0, so 0 is a valid id. Registering a name twice keeps both providers, and a
// collection for that name calls both.
int64_t VarExporter::Register(const std::string& name, ProviderFunc provider,
                              std::shared_ptr<thread::ClosureRunner> runner) {
  Registry* registry = GetRegistry();
  auto stored_name = std::make_shared<const std::string>(name + "/");
  thread::ScopedSpinLocker sl(&registry->lock);
  const int64_t id = registry->next_id++;
  registry->providers[id] =
      Provider{std::move(stored_name), std::move(provider), std::move(runner)};
  return id;
}

// An unknown id is ignored. A collection that has already copied the entry still calls its
// provider.
void VarExporter::Unregister(int64_t id) {
  Registry* registry = GetRegistry();
  thread::ScopedSpinLocker sl(&registry->lock);
  registry->providers.erase(id);
}

void VarExporter::GetExportedVariables(
    DoneCb done, std::shared_ptr<thread::ClosureRunner> runner,
    const std::string& prefix) {
  Registry* registry = GetRegistry();
  std::vector<Provider> selected;
  {
    thread::ScopedSpinLocker sl(&registry->lock, false);
    // The whole name must match, despite the parameter's name: "op" does not select a provider
    // registered as "op_count".
    const std::string wanted = prefix + "/";
    for (const auto& [id, provider] : registry->providers) {
      if (prefix.empty() || *provider.name == wanted) {
        selected.push_back(provider);
      }
    }
  }
  // The deleter below holds result too, so the message outlives the exporters. The local
  // collection_lock keeps the count above zero during the loop, so done cannot run before every
  // selected provider has been dispatched. With none selected, done runs as this function returns.
  auto result = std::make_shared<VarExporterProto>();
  // The last holder's release completes the collection.
  std::shared_ptr<thread::SpinLock> collection_lock(
      new thread::SpinLock(), [done = std::move(done), result](thread::SpinLock* l) {
        delete l;
        done(result);
      });
  for (auto& provider : selected) {
    auto exporter = std::make_shared<VarExporter>(provider.name,
                                                  collection_lock, result);
    // The provider's own runner wins over the caller's; with neither, the provider runs on the
    // calling thread.
    const auto& use_runner = provider.runner ? provider.runner : runner;
    if (use_runner) {
      // The closure owns a copy of func because selected may be gone when it runs. Moving the
      // exporter out leaves no reference in the closure, so a runner that keeps finished closures
      // does not delay completion.
      use_runner->Add([func = provider.func, exporter]() mutable {
        func(std::move(exporter));
      });
    } else {
      provider.func(std::move(exporter));
    }
  }
}

template <typename Setter>
void VarExporter::Store(const std::string& key, Setter setter) {
  // Providers may write from different threads into the same map. Exporting a key again reuses its
  // entry.
  thread::ScopedSpinLocker sl(collection_lock_.get());
  setter(&(*result_->mutable_key_value_pair_map())[key]);
}

void VarExporter::Export(const std::string& name, const std::string& value) {
  Store(*name_ + name,
        [&](VarExporterProto::ValueProto* v) { v->set_val_string(value); });
}

void VarExporter::Export(const std::string& name, int64_t value) {
  Store(*name_ + name,
        [&](VarExporterProto::ValueProto* v) { v->set_val_int64(value); });
}

void VarExporter::Export(const std::string& name, double value) {
  Store(*name_ + name,
        [&](VarExporterProto::ValueProto* v) { v->set_val_double(value); });
}

void VarExporter::Export(const std::string& name, bool value) {
  Store(*name_ + name,
        [&](VarExporterProto::ValueProto* v) { v->set_val_bool(value); });
}

void VarExporter::Export(const std::string& group,
                         const ExportedVariables& vars) {
  // For provider "P", group "G" and name "x" the key becomes "P/G/x". Each value takes the
  // collection lock separately.
  const std::string prefix = group + "/";
  for (const auto& [name, value] : vars.bool_vars) Export(prefix + name, value);
  for (const auto& [name, value] : vars.string_vars) {
    Export(prefix + name, value);
  }
  for (const auto& [name, value] : vars.int64_vars) Export(prefix + name, value);
  for (const auto& [name, value] : vars.double_vars) {
    Export(prefix + name, value);
  }
}

// The first field found set decides the form, so the order of the tests matters. With no scalar
// set, the value is printed as a list, which gives "[]" when it is empty.
std::string VarExporter::ValueProtoToString(
    const VarExporterProto::ValueProto& v) {
  if (v.has_val_bool()) return v.val_bool() ? "true" : "false";
  if (v.has_val_int64()) {
    if (!v.has_val_int128_msb()) {
      return StringPrintf("%ld", static_cast<long>(v.val_int64()));
    }
    // The high half carries the sign; the low half is plain bits.
    const int64_t low = v.val_int64();
    const int64_t high = v.val_int128_msb();
    // The cast to uint64_t stops sign extension of the low half. With high 0 and low -1 the result
    // is 18446744073709551615; extending the sign would fill the high half with ones and give -1.
    const __int128 value =
        (static_cast<__int128>(high) << 64) |
        static_cast<__int128>(static_cast<uint64_t>(low));
    return Int128ToString(value);
  }
  if (v.has_val_uint64()) {
    if (!v.has_val_uint128_msb()) {
      return StringPrintf("%lu", static_cast<unsigned long>(v.val_uint64()));
    }
    const unsigned __int128 value =
        (static_cast<unsigned __int128>(v.val_uint128_msb()) << 64) |
        v.val_uint64();
    return UInt128ToString(value);
  }
  if (v.has_val_string()) return StringPrintf("\"%s\"", v.val_string().c_str());
  if (v.has_val_double()) return StringPrintf("%.2lf", v.val_double());
  std::string out = "[";
  for (int i = 0; i < v.val_vec_size(); ++i) {
    if (i > 0) out.append(", ");
    if (v.val_mapkey_vec_size() == 0) {
      out.append(ValueProtoToString(v.val_vec(i)));
    } else {
      out.append("{");
      // Keys and values are parallel lists. A value without a key keeps its place with an empty
      // key: key "a" with values 1 and 2 gives [{"a" : 1}, { : 2}].
      if (i < v.val_mapkey_vec_size()) {
        out.append(ValueProtoToString(v.val_mapkey_vec(i)));
      }
      out.append(" : ");
      out.append(ValueProtoToString(v.val_vec(i)));
      out.append("}");
    }
  }
  out.append("]");
  return out;
}

void VarExporter::VarzHandler(std::shared_ptr<net::HttpRpc> rpc,
                              std::shared_ptr<thread::ClosureRunner> runner) {
  w3::HttpUri uri;
  uri.Reset(rpc->request()->uri());
  const auto& params = uri.query_params;
  // Only the presence of a parameter counts, so "json=0" also selects JSON. JSON wins when both
  // forms are requested.
  const bool json = params.count("json") > 0;
  const bool proto = !json && params.count("proto") > 0;
  auto it = params.find("prefix");
  const std::string prefix = it == params.end() ? std::string() : it->second;
  // The callback holds rpc, keeping the request alive until the last provider has finished.
  GetExportedVariables(
      [rpc, json, proto](std::shared_ptr<VarExporterProto> result) {
        SendVarz(rpc, json, proto, *result);
      },
      std::move(runner), prefix);
}

void VarExporter::DumpAllExportedVars(int64_t dump_id) {
  // Only a positive id enters the name: for program "p" and pid 12, id 7 gives p.vars.12.7.html
  // and id -1 gives p.vars.12.html.
  const std::string file_name =
      dump_id > 0 ? StringPrintf("%s.vars.%d.%ld.html",
                                 Program::ProgramName().c_str(), getpid(),
                                 static_cast<long>(dump_id))
                  : StringPrintf("%s.vars.%d.html",
                                 Program::ProgramName().c_str(), getpid());
  auto rpc = net::HttpRpc::CreatePtr(true, 1);
  rpc->request()->set_uri(net::HttpServer::HttpDefaultHandlers::kVarzURI);
  // Must come before VarzHandler, which can send the response before it returns when providers run
  // inline.
  InstallDumpWriter(rpc, file_name, "No vars to print out.",
                    "No valid place to dump vars.");
  VarzHandler(rpc, nullptr);
}

void VarExporter::DumpVarsOnFailure() {
  // The id -1 leaves the id out of the file name.
  Program::InstallFailureFunctor([] { DumpAllExportedVars(-1); },
                                 "var_exporter", false);
}

}  // namespace velantra::misc
