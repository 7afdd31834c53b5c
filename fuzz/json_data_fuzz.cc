// Any text through the JSON document reader and its getters: no crash, no
// exception, no out-of-bounds read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "util/base/json_data.h"
#include "util/base/json_util.h"

// Parses the input bytes as one document and runs its typed getters over a few fixed keys, then
// index access, a merge and compact printing. The outputs are shared between calls and never
// compared, so a finding can only come from the calls themselves.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initializer runs once per process, so the log level is set on the first input alone.
  static const bool quiet = [] {
    FLAGS_minloglevel = 3;
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  velantra::JsonData doc(text);
  std::string s;
  int64_t i = 0;
  bool b = false;
  std::shared_ptr<const velantra::JsonData> sub;
  std::vector<std::string> list;
  for (const char* key : {"a", "id", "name", "list", ""}) {
    doc.GetString(key, &s);
    doc.GetInt64(key, &i);
    doc.GetBool(key, &b);
    doc.GetStringArray(key, &list);
    if (doc.GetArray(key, &sub)) {
      for (uint16_t k = 0; k < 4; ++k) {
        std::shared_ptr<const velantra::JsonData> e;
        // At() may refuse an index, so e is used only after it returns true.
        if (sub->At(k, &e)) e->GetString("a", &s);
      }
    }
  }
  for (uint16_t k = 0; k < 4; ++k) doc.At(k, &sub);
  Json::Value target(Json::objectValue);
  velantra::JsonUtil::ConcatJsonObjects(&target, doc.value());
  velantra::JsonUtil::ToCompactString(doc.value());
  return 0;
}
