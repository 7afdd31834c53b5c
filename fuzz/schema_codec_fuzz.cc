// Schema codec on the sample schemas: wire decode -> encode -> decode is
// stable, JSON read errors cleanly and what it reads writes and reads back
// the same, and the text form prints anything decoded.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "util/base/schema_codec/codec_sample_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace {

using google::protobuf::Message;
using namespace velantra::schema_codec;

bool Decoded(const Status& status) {
  // A missing required field still decodes the rest.
  return status.ok() || status.text().find("proto: required field") == 0;
}

void Check(bool condition) {
  if (!condition) abort();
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
  const Message& prototype = *prototypes[data[0] % 4];
  const bool json = (data[0] & 4) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::unique_ptr<Message> m(prototype.New());
  std::unique_ptr<Message> again(prototype.New());

  if (json) {
    if (!ReadJson(input, m.get()).ok()) return 0;
    std::string first;
    if (!WriteJson(*m, &first).ok()) return 0;
    Check(ReadJson(first, again.get()).ok());
    std::string second;
    Check(WriteJson(*again, &second).ok());
    Check(first == second);
    (void)TextForm(*m);
    return 0;
  }
  if (!Decoded(Decode(input, m.get()))) return 0;
  (void)TextForm(*m);
  std::string first;
  (void)Encode(*m, &first);
  Check(Decoded(Decode(first, again.get())));
  std::string second;
  (void)Encode(*again, &second);
  Check(first == second);
  Check(TextForm(*m) == TextForm(*again));
  return 0;
}
