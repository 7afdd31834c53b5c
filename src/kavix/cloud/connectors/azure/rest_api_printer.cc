/*
 * Renders messages as text in two ways: a protobuf text form in which listed fields show a mask,
 * and JSON in which int64 values are bare numbers. Each masked form keeps one static printer,
 * built on first use from the SecretFieldNames list, so a field is masked only if it is named
 * there. For JSON, JsonUtil prints the message first; Int64Unquoter then walks that text and the
 * message descriptor in step, copying tokens to the output. Text that does not fit the expected
 * shape ends the walk with false.
 */
#include "kavix/cloud/connectors/azure/rest_api_printer.h"

#include <memory>

#include <glog/logging.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>

#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::azure {

namespace pb = google::protobuf;

namespace {

constexpr std::string_view kPackagePrefix = "velantra.kavix.cloud.azure.";

// Prints the masked value in place of a secret string or message.
class RedactingValuePrinter : public pb::TextFormat::FastFieldValuePrinter {
 public:
  void PrintString(const std::string& /*value*/,
                   pb::TextFormat::BaseTextGenerator* generator) const override {
    // The mask keeps the quotes of a string value, so a masked field still reads as key:
    // "<redacted>".
    generator->PrintLiteral("\"");
    generator->PrintString(std::string(kRedactedText));
    generator->PrintLiteral("\"");
  }

  // Returning true tells the text printer that the content is done; with false it would go on to
  // print the real fields. The braces around the content are printed elsewhere.
  bool PrintMessageContent(
      const pb::Message& /*message*/, int /*field_index*/, int /*field_count*/,
      bool single_line_mode,
      pb::TextFormat::BaseTextGenerator* generator) const override {
    generator->PrintString(std::string(kRedactedText));
    generator->PrintLiteral(single_line_mode ? " " : "\n");
    return true;
  }
};

// One printer per mode, built once: the secret fields are registered with it.
class RedactingPrinter {
 public:
  explicit RedactingPrinter(bool single_line) : single_line_(single_line) {
    printer_.SetSingleLineMode(single_line);
    printer_.SetExpandAny(true);
    const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
    // Makes sure the file is in the pool before the lookups.
    CHECK(TokenResponse::descriptor() != nullptr);
    for (const std::string& name : SecretFieldNames()) {
      const pb::FieldDescriptor* field =
          pool->FindFieldByName(std::string(kPackagePrefix) + name);
      // A field renamed in the schema but not in the list stops the process at the first masked
      // print instead of being printed in clear.
      CHECK(field != nullptr) << "Unknown secret field " << name;
      // The printer takes ownership of the value printer once registered. A second registration
      // for the same field returns false, so a duplicate name in the list also aborts.
      CHECK(printer_.RegisterFieldValuePrinter(field,
                                               new RedactingValuePrinter()))
          << name;
    }
  }

  std::string Print(const pb::Message& message) const {
    std::string text;
    printer_.PrintToString(message, &text);
    // Single-line mode leaves a space after the last field. An empty message gives empty text,
    // hence the test before back().
    if (single_line_ && !text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

 private:
  const bool single_line_;
  pb::TextFormat::Printer printer_;
};

// Copies the compact JSON text of a message, dropping the quotes around
// int64 values. The text is protobuf's own output: no whitespace, keys are
// JSON names, int64 values are quoted decimal digits.
class Int64Unquoter {
 public:
  Int64Unquoter(std::string_view in, std::string* out) : in_(in), out_(out) {}

  // Succeeds only if the top-level object uses up the whole input. The output is cleared first, so
  // it must not be the storage the input views, and after a false return it may hold a partial
  // copy.
  bool Run(const pb::Descriptor* descriptor) {
    out_->clear();
    out_->reserve(in_.size());
    return Object(descriptor) && pos_ == in_.size();
  }

 private:
  bool Peek(char c) const { return pos_ < in_.size() && in_[pos_] == c; }

  bool Copy(char c) {
    if (!Peek(c)) return false;
    out_->push_back(c);
    ++pos_;
    return true;
  }

  // A string token, copied verbatim; `content` gets what is between the
  // quotes (still escaped).
  bool String(std::string_view* content) {
    if (!Peek('"')) return false;
    const size_t start = ++pos_;
    while (pos_ < in_.size() && in_[pos_] != '"') {
      // An escaped quote must not end the token: in "a\"b" the backslash skips the quote after it.
      // A backslash at the very end moves pos_ past the input, which the check after the loop
      // turns into false.
      if (in_[pos_] == '\\') ++pos_;
      ++pos_;
    }
    if (pos_ >= in_.size()) return false;
    if (content != nullptr) *content = in_.substr(start, pos_ - start);
    ++pos_;
    out_->append(in_.substr(start - 1, pos_ - start + 1));
    return true;
  }

  // Any JSON value, copied verbatim.
  bool Generic(int depth = 0) {
    if (depth > kMaxDepth || pos_ >= in_.size()) return false;
    const char c = in_[pos_];
    if (c == '"') return String(nullptr);
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      Copy(c);
      if (Copy(close)) return true;
      while (true) {
        if (c == '{' && !(String(nullptr) && Copy(':'))) return false;
        if (!Generic(depth + 1)) return false;
        if (Copy(close)) return true;
        if (!Copy(',')) return false;
      }
    }
    // Numbers, true, false and null have no closing mark, so they run up to the next comma or
    // closing bracket. An empty run is an error.
    const size_t start = pos_;
    while (pos_ < in_.size() && in_[pos_] != ',' && in_[pos_] != '}' &&
           in_[pos_] != ']') {
      ++pos_;
    }
    if (pos_ == start) return false;
    out_->append(in_.substr(start, pos_ - start));
    return true;
  }

  bool Int64() {
    if (!Peek('"')) return Generic();
    size_t end = pos_ + 1;
    if (end < in_.size() && in_[end] == '-') ++end;
    const size_t digits = end;
    while (end < in_.size() && in_[end] >= '0' && in_[end] <= '9') ++end;
    if (end == digits || end >= in_.size() || in_[end] != '"') {
      return Generic();
    }
    // For "-42" with its opening quote at 7, digits is 9 and end stops at 11, the closing quote.
    // Three characters from 8 are copied and pos_ becomes 12.
    out_->append(in_.substr(pos_ + 1, end - pos_ - 1));
    pos_ = end + 1;
    return true;
  }

  bool Element(const pb::FieldDescriptor* field, int depth) {
    if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      return Object(field->message_type(), depth + 1);
    }
    // The declared type decides, not the look of the value: a string field holding "123" keeps its
    // quotes, an int64 field loses them.
    if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT64) {
      return Int64();
    }
    return Generic();
  }

  bool Value(const pb::FieldDescriptor* field, int depth) {
    // Keys that match no field, and whole maps, are copied unchanged because no field descriptor
    // guides the walk inside them.
    if (field == nullptr || field->is_map()) return Generic(depth);
    if (!field->is_repeated()) return Element(field, depth);
    if (!Copy('[')) return false;
    if (Copy(']')) return true;
    while (true) {
      if (!Element(field, depth)) return false;
      if (Copy(']')) return true;
      if (!Copy(',')) return false;
    }
  }

  bool Object(const pb::Descriptor* descriptor, int depth = 0) {
    if (depth > kMaxDepth || !Copy('{')) return false;
    if (Copy('}')) return true;
    while (true) {
      std::string_view key;
      if (!String(&key) || !Copy(':')) return false;
      if (!Value(FindByJsonName(descriptor, key), depth)) return false;
      if (Copy('}')) return true;
      if (!Copy(',')) return false;
    }
  }

  static const pb::FieldDescriptor* FindByJsonName(
      const pb::Descriptor* descriptor, std::string_view key) {
    for (int i = 0; i < descriptor->field_count(); ++i) {
      if (descriptor->field(i)->json_name() == key) return descriptor->field(i);
    }
    return nullptr;
  }

  // Far deeper than any message of the schema nests.
  static constexpr int kMaxDepth = 64;

  const std::string_view in_;
  std::string* const out_;
  size_t pos_ = 0;
};

}  // namespace

const std::vector<std::string>& SecretFieldNames() {
  // Never freed, so the returned reference stays valid even while other statics are being
  // destroyed.
  static const auto* const kNames = new std::vector<std::string>{
      "TokenResponse.access_token",
      "AzureStackADFSTokenResponse.access_token",
      "ListStorageAccountKeyResponse.Keys.value",
      "ListSASTokenResponse.accountSasToken",
      "ListServiceSASResponse.service_sas_token",
      "StatusResponse.Properties.Output.access_SAS",
      "BlobProperties.storage_access_key",
      "CreateDeploymentRequest.Properties.Parameters.adminPassword",
      "CreateVMRequest.Properties.OSProfile.admin_password",
  };
  return *kNames;
}

std::string RedactedDebugString(const pb::Message& message) {
  static const auto* const kPrinter = new RedactingPrinter(false);
  return kPrinter->Print(message);
}

std::string RedactedShortDebugString(const pb::Message& message) {
  static const auto* const kPrinter = new RedactingPrinter(true);
  return kPrinter->Print(message);
}

bool UnquoteInt64Values(const pb::Descriptor* descriptor,
                        std::string_view printed, std::string* json) {
  return Int64Unquoter(printed, json).Run(descriptor);
}

bool PrintRequestJson(const pb::Message& message, std::string* json) {
  std::string printed;
  if (!JsonUtil::ProtoToJsonString(message, &printed, false)) return false;
  // The unquoter only views the printed text, so that string has to outlive this call. Use the
  // output only when the result is true.
  if (!UnquoteInt64Values(message.GetDescriptor(), printed, json)) {
    LOG(ERROR) << "Unexpected JSON form of "
               << message.GetDescriptor()->full_name();
    return false;
  }
  return true;
}

}  // namespace velantra::kavix::cloud::azure
