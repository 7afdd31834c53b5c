// Compact one-line text form of the schema records, their string form in
// logs. Values of password, secret and token fields (plain or encrypted)
// are left out.
#pragma once

#include <string>

#include <google/protobuf/message.h>

namespace velantra::schema_codec {

// "<nil>" for a null record; "" for one with nothing set.
std::string TextForm(const google::protobuf::Message* message);
std::string TextForm(const google::protobuf::Message& message);

}  // namespace velantra::schema_codec
