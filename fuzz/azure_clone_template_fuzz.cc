// The cloned-VM deployment body gets the template text swapped in for its
// quoted placeholder: any body and template, and the swap either refuses
// or replaces exactly the quoted placeholder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kavix/cloud/connectors/azure/ops/create_cloned_vm_op.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte splits the rest into the body and the template.
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = rest.empty() ? 0 : data[0] % (rest.size() + 1);
  using velantra::kavix::cloud::azure::CreateClonedVMOp;
  const std::string placeholder = CreateClonedVMOp::Placeholder();
  for (const std::string& body : {rest.substr(0, cut),
                                  "{\"t\":\"" + placeholder + "\"" + rest.substr(0, cut) + "}"}) {
    const std::string template_text = rest.substr(cut);
    std::string json = body;
    if (!CreateClonedVMOp::InlineTemplate(template_text, &json)) {
      if (json != body) abort();
      continue;
    }
    const size_t at = body.find(placeholder) - 1;
    if (json.compare(0, at, body, 0, at) != 0 ||
        json.compare(at, template_text.size(), template_text) != 0 ||
        json.compare(at + template_text.size(), std::string::npos, body,
                     at + placeholder.size() + 2, std::string::npos) != 0) {
      abort();
    }
  }
  return 0;
}
