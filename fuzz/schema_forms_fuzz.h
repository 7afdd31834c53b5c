// The forms check shared by the schema fuzz targets: wire decode -> encode
// -> decode is stable, JSON read errors cleanly and what it reads writes
// and reads back the same, and the text form prints anything decoded.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::schema_codec::fuzzing {

inline bool Decoded(const Status& status) {
  // A missing required field still decodes the rest.
  return status.ok() || status.text().find("proto: required field") == 0;
}

inline void Check(bool condition) {
  if (!condition) abort();
}

// `on_encoded` sees each record decoded from the input with its encoding.
inline void CheckForms(const google::protobuf::Message& prototype, bool json, std::string_view input,
                       const std::function<void(const google::protobuf::Message&, std::string_view)>&
                           on_encoded = nullptr) {
  std::unique_ptr<google::protobuf::Message> m(prototype.New());
  std::unique_ptr<google::protobuf::Message> again(prototype.New());
  if (json) {
    if (!ReadJson(input, m.get()).ok()) return;
    std::string first;
    if (!WriteJson(*m, &first).ok()) return;
    Check(ReadJson(first, again.get()).ok());
    std::string second;
    Check(WriteJson(*again, &second).ok());
    Check(first == second);
    (void)TextForm(*m);
    return;
  }
  if (!Decoded(Decode(input, m.get()))) return;
  (void)TextForm(*m);
  std::string first;
  (void)Encode(*m, &first);
  if (on_encoded) on_encoded(*m, first);
  Check(Decoded(Decode(first, again.get())));
  std::string second;
  (void)Encode(*again, &second);
  Check(first == second);
  Check(TextForm(*m) == TextForm(*again));
}

}  // namespace velantra::schema_codec::fuzzing
