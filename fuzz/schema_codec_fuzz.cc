// Schema codec on the sample schemas: the forms check of
// schema_forms_fuzz.h, and the order of the records that the wire form
// writes.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "schema_forms_fuzz.h"
#include "util/base/schema_codec/codec_sample_testing.h"

namespace {

using google::protobuf::Message;
using namespace velantra::schema_codec;

using fuzzing::Check;

// Reads one base-128 varint, lowest seven bits first, and leaves pos just past it: AC 02 gives 44
// + 256 = 300. It stops at the end of the data or after ten bytes.
uint64_t Varint(std::string_view data, size_t* pos) {
  uint64_t value = 0;
  for (int shift = 0; *pos < data.size() && shift < 64; shift += 7) {
    const auto byte = static_cast<uint8_t>(data[(*pos)++]);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

// Extension-range records first, ascending, then declared ones ascending.
void CheckOrder(const Message& m, std::string_view wire) {
  const auto* type = m.GetDescriptor();
  int last_extension = 0;
  int last_declared = 0;
  bool past_extensions = false;
  bool past_declared = false;
  for (size_t pos = 0; pos < wire.size();) {
    const uint64_t tag = Varint(wire, &pos);
    // A tag holds the field number above three bits of wire type: 0x1A is field 3, type 2.
    const int number = static_cast<int>(tag >> 3);
    switch (tag & 7) {
      case 0: Varint(wire, &pos); break;
      case 1: pos += 8; break;
      case 5: pos += 4; break;
      // The right side is evaluated first, so pos has already passed the length when its value is
      // added. Nested messages are skipped whole, so only the top level's order is checked.
      case 2: pos += Varint(wire, &pos); break;
      default: return;  // groups: not in these schemas
    }
    if (type->IsExtensionNumber(number)) {
      // Equal numbers are allowed, since a repeated field can write several records.
      Check(!past_extensions && number >= last_extension);
      last_extension = number;
    } else if (type->FindFieldByNumber(number) != nullptr && !past_declared &&
               number >= last_declared) {
      past_extensions = true;
      last_declared = number;
    } else {
      // The unrecognised tail (unnamed enumeration values carry declared numbers).
      const auto& unknown = m.GetReflection()->GetUnknownFields(m);
      bool held = false;
      for (int i = 0; i < unknown.field_count(); ++i) held |= unknown.field(i).number() == number;
      Check(held);
      // Once the tail starts, a later extension record fails, and a later declared number has to
      // be among the unknown fields too.
      past_extensions = past_declared = true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool kRegistered = (RegisterSampleSchemas(), true);
  (void)kRegistered;
  if (size < 1) return 0;
  const std::unique_ptr<Message> prototypes[] = {
      std::make_unique<velantra::codec_sample::BackupJobProto>(),
      std::make_unique<velantra::codec_sample::Credentials>(),
      std::make_unique<velantra::codec_sample::SnapshotInfoProto>(),
      std::make_unique<velantra::codec_sample::BrevastObjectId>(),
  };
  // The low two bits pick the schema and the next bit picks JSON: a first byte of 5 reads
  // Credentials as JSON. CheckOrder runs only for wire input, on the first encoding.
  fuzzing::CheckForms(*prototypes[data[0] % 4], (data[0] & 4) != 0,
                      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1),
                      CheckOrder);
  return 0;
}
