/*
 * Turns a protobuf enum number into its name and, for any number but 0, puts the detail after it.
 */
#include "util/message_catalog/error_text.h"

namespace velantra::util {

const std::string& EnumValueName(const google::protobuf::EnumDescriptor* enum_type,
                                 int number) {
  // Static because the function returns a reference, which must stay valid after the call.
  static const std::string kEmpty;
  const auto* value = enum_type->FindValueByNumber(number);
  return value == nullptr ? kEmpty : value->name();
}

std::string ErrorText(const google::protobuf::EnumDescriptor* enum_type,
                      int type_number, const std::string& detail) {
  if (type_number == 0) return EnumValueName(enum_type, 0);
  std::string text = "[";
  text += EnumValueName(enum_type, type_number);
  text += "]: ";
  text += detail;
  return text;
}

}  // namespace velantra::util
