// A GetTemplate reply to the template's JSON, as the template fetch reads
// it: no body may crash the reader or the JSON parse, and a template from
// a read reply, written out compactly, reads back as the same value. (Only
// from a read reply: the XML reader lets no malformed UTF-8 through, which
// the JSON writer would not give back byte for byte.)
#include <cstddef>
#include <cstdint>
#include <string>

#include <json/json.h>

#include "kavix/cloud/connectors/aws/sdk/cloudformation_model.h"
#include "util/base/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  Aws::CloudFormation::Model::GetTemplateResult result;
  std::string error;
  Json::Value value;
  if (!Aws::CloudFormation::Model::ParseGetTemplate(body, &result, &error)) {
    if (error.empty()) __builtin_trap();
    // A refused reply still serves as template text for the parse.
    velantra::JsonUtil::ConvertStringToJSON(body, &value);
    return 0;
  }
  if (!velantra::JsonUtil::ConvertStringToJSON(result.TemplateBody, &value)) return 0;
  Json::Value again;
  if (!velantra::JsonUtil::ConvertStringToJSON(velantra::JsonUtil::ToCompactString(value),
                                               &again) ||
      !(again == value)) {
    __builtin_trap();
  }
  return 0;
}
