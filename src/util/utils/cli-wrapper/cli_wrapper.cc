#include "util/utils/cli-wrapper/cli_wrapper.h"

namespace velantra::utils::cliwrapper {

bool IsUnset(const FieldValue& v) {
  using K = FieldValue::Kind;
  switch (v.kind) {
    case K::kBool: return !v.truth;
    case K::kInt: return v.int_value == 0;
    case K::kUint: return v.uint_value == 0;
    case K::kFloat: return v.float_value == 0;
    case K::kArray:
    case K::kMap:
    case K::kList:
    case K::kString: return v.length == 0;
    case K::kPointer:
    case K::kInterface: return v.null;
    default: return false;
  }
}

Encoding ArgsGenOpts::EncodingOf(const ArgsGenOpts* opts, const Tag& tag) {
  if (!tag.encoding.type.empty()) return tag.encoding.type;
  if (opts != nullptr && !opts->DefaultEncoding.empty()) return opts->DefaultEncoding;
  return kCmdArgsEncoding;
}

bool ArgsGenOpts::GenDefaultVal(const Tag& tag) const {
  if ((tag.flag.name.empty() && !tag.flag.optional) || GenerateDefaultVal) return true;
  return tag.flag.generate_default;
}

std::vector<std::string> ArgsGenOpts::GenArgOf(const ArgsGenOpts* opts, const Tag& tag,
                                               const std::string& value) {
  std::string sep = " ";
  if (!tag.separator.delimeter.empty()) {
    sep = tag.separator.delimeter;
  } else if (opts != nullptr && !opts->Separator.empty()) {
    sep = opts->Separator;
  }
  if (tag.flag.name.empty()) return {value};
  if (sep == " ") return {tag.flag.name, value};
  return {tag.flag.name + sep + value};
}

std::vector<std::string> ArgsGenOpts::GenArg(const Tag& tag, const std::string& value) const {
  return GenArgOf(this, tag, value);
}

bool ArgsGenOpts::Skip(const Tag& tag, const FieldValue& value) const {
  if (EncodingOf(this, tag) == kNoEncoding) return true;
  if (!GenDefaultVal(tag) && IsUnset(value)) return true;
  if (tag.flag.preopts == GenPreOpts) return false;
  using K = FieldValue::Kind;
  // Containers may hold fields of this run's group.
  return !(value.kind == K::kInterface || value.kind == K::kPointer || value.kind == K::kRecord);
}

const Err& ErrUnknownEncoding() {
  static const Err err("unknown encoding");
  return err;
}

const std::regex& CamelCaseBoundary() {
  static const std::regex re("([a-z0-9])([A-Z])");
  return re;
}

}  // namespace velantra::utils::cliwrapper
