#include "util/hal/product_functions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "configs/cluster_config.pb.h"
#include "util/hal/hal_flags.h"
#include "util/hal/product_helper.h"
#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/node_root.h"
#include "util/utils/text_util.h"

DEFINE_string(mock_product_model_id, "",
              "If >= 0, use this product model ID instead of reading the ID from the product model "
              "JSON file. Only works for test builds.");

namespace velantra::hal {
namespace {

bool SetMockProductModelId(const char*, const std::string& value) {
  if (value.empty()) return true;
  return !MockProductModelId().Set(value);
}
const bool kMockValidator =
    gflags::RegisterFlagValidator(&FLAGS_mock_product_model_id, &SetMockProductModelId);

// The file's content: an id record, or null for an id without one.
struct IdFileRecord {
  Ref<ProductModelIDDef> id;
  utils::OrderedJson ToJson() const { return id ? id->ToJson() : utils::OrderedJson(Json::Value()); }
  void FromJson(const Json::Value& v) {
    auto rec = std::make_shared<ProductModelIDDef>();
    err = rec->FromJson(v);
    id = std::move(rec);
  }
  utils::Err err;
};

std::string EnumName(int32_t id) {
  const auto* d = configs::ClusterConfigProto_ProductModel_descriptor()->FindValueByNumber(id);
  return d ? d->name() : std::to_string(id);
}

constexpr char kPs[] = "/bin/ps";

// Lines of `ps aef` that mention `id`.
std::pair<std::string, utils::Err> PsLinesWith(const std::string& id) {
  auto r = utils::TimedExecute(kCmdTimeoutSecs, kPs, {"aef"});
  if (r.err) return {"", r.err};
  std::string out;
  for (const auto& line : utils::Split(r.output, "\n", false, true)) {
    if (line.find(id) == std::string::npos) continue;
    if (!out.empty()) out += "\n";
    out += line;
  }
  return {out, {}};
}

}  // namespace

utils::QaFlagInt& MockProductModelId() {
  static utils::QaFlagInt flag;
  return flag;
}

std::string GetProductModelIdFilePath() {
  return (std::filesystem::path(FLAGS_database_dir) / "product_model.json").string();
}

const ProductModelDef* GetProductModelDefForId(uint32_t id) {
  if (id > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  return GetProductModelDef(static_cast<int32_t>(id));
}

std::pair<Ref<ProductModelIDDef>, utils::Err> GetProductModelIdDefFromJsonFile() {
  const int64_t mock = MockProductModelId().GetValue();
  if (mock >= 0) {
    const ProductModelDef* row =
        mock <= UINT32_MAX ? GetProductModelDefForId(static_cast<uint32_t>(mock)) : nullptr;
    if (row) return {row->ProductModelID, {}};
    return {nullptr, utils::Err("Can't find matching product model definition for mock product ID " +
                                std::to_string(mock) + "\n")};
  }
  IdFileRecord rec;
  if (utils::Err err = utils::ReadDataFromJsonFile(GetProductModelIdFilePath(), rec)) {
    return {nullptr, err};
  }
  if (rec.err) return {nullptr, utils::Err("Failed to parse Json with err=" + rec.err.text() + ".")};
  return {rec.id, {}};
}

std::pair<const ProductModelDef*, utils::Err> GetCurrentProductModelDef() {
  auto [id, err] = GetProductModelIdDefFromJsonFile();
  if (err) return {nullptr, err};
  const ProductModelDef* row = id->Id >= 0 ? GetProductModelDefForId(id->Id) : nullptr;
  if (!row) {
    return {nullptr, utils::Err("Can't find matching product model definitions. Product Id: " +
                                EnumName(id->Id) + " Product Name: " + id->Name + "\n")};
  }
  return {row, {}};
}

void CreateProductModelIDFile(uint32_t id, bool override_file) {
  LOG(INFO) << "Creating product model id " << id;
  printParentProcessDetails();
  if (!utils::DirExists(FLAGS_database_dir)) utils::CreateDir(FLAGS_database_dir);
  IdFileRecord rec;
  if (id <= static_cast<uint32_t>(INT32_MAX)) rec.id = GetProductModelIDDef(static_cast<int32_t>(id));
  const std::string path = GetProductModelIdFilePath();
  struct stat st;
  const bool exists = ::stat(utils::NodePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (override_file || !exists) {
    if (utils::Err err = utils::WriteDataToJsonFile(path, rec)) {
      LOG(ERROR) << "Failed to create product model due to error : " << err.text();
      throw utils::FatalStop(err.text());
    }
    const std::string text = rec.id ? rec.id->ToJson().Write() : "null";
    std::cout << "Successfuly created product_model file for product id " << text << std::endl;
    LOG(INFO) << "Successfuly created product_model file for product id " << text << " ...";
    return;
  }
  std::cout << "File already exists. Not Overriding " << path << std::endl;
  LOG(INFO) << "File already exists. Not Overriding " << path;
}

// Every command runs without a shell; the grandparent id taken from ps
// output is used only once it reads as a process number.
void printParentProcessDetails() {
  const pid_t ppid = ::getppid();
  LOG(INFO) << "process id : " << ::getpid();
  LOG(INFO) << "parent process id : " << ppid;
  const std::string parent = std::to_string(ppid);
  auto name = utils::TimedExecute(kCmdTimeoutSecs, kPs, {"-p", parent, "-o", "comm="});
  if (name.err) {
    LOG(INFO) << "Failed to get process name for id " << ppid;
    return;
  }
  LOG(INFO) << "parent process: " << name.output;
  auto gp = utils::TimedExecute(kCmdTimeoutSecs, kPs, {"ho", "ppid", parent});
  auto [gpid, parse_err] = utils::ParseToInt64(utils::TrimWhitespace(gp.output));
  if (gp.err || parse_err || gpid < 0) {
    LOG(INFO) << "Failed to get grand parent process id for " << name.output;
    return;
  }
  const std::string grandparent = std::to_string(gpid);
  LOG(INFO) << "grand parent process id: " << grandparent;
  auto gname = utils::TimedExecute(kCmdTimeoutSecs, kPs, {"-p", grandparent, "-o", "comm="});
  if (gname.err) {
    LOG(INFO) << "Failed to get process name for id " << grandparent;
    return;
  }
  LOG(INFO) << "grand parent process: " << gname.output;
  auto [by_parent, e1] = PsLinesWith(parent);
  if (e1) {
    LOG(INFO) << "Failed to run ps command";
    return;
  }
  LOG(INFO) << "ps output for ppid " << ppid << ": " << by_parent;
  auto [by_grandparent, e2] = PsLinesWith(grandparent);
  if (e2) {
    LOG(INFO) << "Failed to run ps command";
    return;
  }
  LOG(INFO) << "ps output for gpid " << grandparent << ": " << by_grandparent;
}

}  // namespace velantra::hal
