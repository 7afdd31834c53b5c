// The generic entity record and each entity kind it holds, in the codec's
// forms (schema_forms_fuzz.h): the first byte picks the record (0 the
// generic record, then its entity fields in declaration order), its top
// bit JSON.

#include <cstdint>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "brevast/base/entity.pb.h"
#include "schema_forms_fuzz.h"

namespace {

std::vector<const google::protobuf::Message*> Prototypes() {
  namespace pb = google::protobuf;
  std::vector<const pb::Message*> out = {&velantra::brevast::EntityProto::default_instance()};
  const auto* type = velantra::brevast::EntityProto::descriptor();
  for (int i = 0; i < type->field_count(); ++i) {
    const auto* m = type->field(i)->message_type();
    if (m == nullptr || !m->file()->name().starts_with("brevast/base/entities/")) continue;
    out.push_back(pb::MessageFactory::generated_factory()->GetPrototype(m));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::vector<const google::protobuf::Message*> kPrototypes = Prototypes();
  velantra::schema_codec::fuzzing::CheckForms(
      *kPrototypes[(data[0] & 0x7f) % kPrototypes.size()], (data[0] & 0x80) != 0,
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
