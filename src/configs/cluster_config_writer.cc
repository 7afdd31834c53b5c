/*
 * Walks protobuf messages by reflection to decide whether a cluster configuration may be stored,
 * and keeps cloud credentials down to one cloud. SerializeForWrite calls CheckForWrite, which
 * looks for missing required fields and then for plain secrets, and turns the first non-empty list
 * into an error. Reading is more lenient: ParseForRead hands the missing fields back beside the
 * parsed record. The functions share no state.
 */
#include "configs/cluster_config_writer.h"

#include <google/protobuf/descriptor.h>

namespace velantra::configs {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// Decides by the schema alone, whatever the message holds. For deprecated_priv_password the prefix
// goes and encrypted_priv_password is looked up in the same message type; null means there is no
// such twin, and the field is not reported as a plain secret.
const FieldDescriptor* EncryptedTwin(const FieldDescriptor* field) {
  if (field->cpp_type() != FieldDescriptor::CPPTYPE_STRING) return nullptr;
  std::string_view name = field->name();
  if (name.starts_with("encrypted_")) return nullptr;
  if (name.starts_with("deprecated_")) name.remove_prefix(sizeof("deprecated_") - 1);
  const Descriptor* owner = field->containing_type();
  return owner->FindFieldByName("encrypted_" + std::string(name));
}

void FindPlainSecrets(const Message& message, const std::string& prefix,
                      std::vector<std::string>* out) {
  const Reflection* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // ListFields returns only set fields and non-empty lists, so an unset secret is not reported,
  // while one set to an empty string is.
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    const std::string path = prefix + field->name();
    if (EncryptedTwin(field) != nullptr) {
      out->push_back(path);
      continue;
    }
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    // Map fields count as repeated too, so their entries are walked here. The prefix grows on the
    // way down: "ldap_config.", then "ldap_config.provider_vec[0].", then the name of the secret.
    if (field->is_repeated()) {
      for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
        FindPlainSecrets(reflection->GetRepeatedMessage(message, field, i),
                         path + "[" + std::to_string(i) + "].", out);
      }
    } else {
      FindPlainSecrets(reflection->GetMessage(message, field), path + ".", out);
    }
  }
}

// Relies on the type already being the new one; a type other than these three clears all three
// sub-messages.
void KeepOnlyCloud(ClusterConfigProto::CloudCredentials* credentials) {
  using Credentials = ClusterConfigProto::CloudCredentials;
  if (credentials->type() != Credentials::kGoogle) credentials->clear_google();
  if (credentials->type() != Credentials::kAmazon) credentials->clear_amazon();
  if (credentials->type() != Credentials::kMicrosoft) credentials->clear_microsoft();
}

// The value of a string field that was set to something other than empty
// and the schema's shared default.
std::optional<std::string> ExplicitValue(bool present, const Message& message,
                                         const char* field_name) {
  if (!present) return std::nullopt;
  const FieldDescriptor* field = message.GetDescriptor()->FindFieldByName(field_name);
  const Reflection* reflection = message.GetReflection();
  if (!reflection->HasField(message, field)) return std::nullopt;
  std::string value = reflection->GetString(message, field);
  if (value.empty() || value == field->default_value_string()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> MissingRequiredFields(const Message& message) {
  std::vector<std::string> missing;
  message.FindInitializationErrors(&missing);
  return missing;
}

RuleResult<void> ParseForRead(std::string_view wire, ClusterConfigProto* config,
                              std::vector<std::string>* missing) {
  // A parse failure returns before `missing` is written, so the caller's list then keeps its old
  // content; `config` may hold fields read before the error.
  if (!config->ParsePartialFromArray(wire.data(), static_cast<int>(wire.size()))) {
    return RuleFailure("malformed cluster configuration record");
  }
  if (missing != nullptr) *missing = MissingRequiredFields(*config);
  return {};
}

std::vector<std::string> PlainSecretsWithEncryptedTwin(const Message& message) {
  std::vector<std::string> out;
  FindPlainSecrets(message, "", &out);
  return out;
}

RuleResult<void> CheckForWrite(const ClusterConfigProto& config) {
  // Missing fields are checked first, so a record with both faults names only the missing ones.
  if (const auto missing = MissingRequiredFields(config); !missing.empty()) {
    return RuleFailure("cluster configuration misses required fields: " + Join(missing));
  }
  if (const auto plain = PlainSecretsWithEncryptedTwin(config); !plain.empty()) {
    return RuleFailure("cluster configuration holds plain secrets: " + Join(plain));
  }
  return {};
}

RuleResult<std::string> SerializeForWrite(const ClusterConfigProto& config) {
  if (auto status = CheckForWrite(config); !status) return RuleFailure(status.error());
  std::string wire;
  if (!config.SerializeToString(&wire)) {
    return RuleFailure("cluster configuration could not be serialised");
  }
  return wire;
}

void SetCloudCredentialsType(ClusterConfigProto::CloudCredentials::Type type,
                             ClusterConfigProto::CloudCredentials* credentials) {
  credentials->set_type(type);
  KeepOnlyCloud(credentials);
}

void MergeCloudCredentials(const ClusterConfigProto::CloudCredentials& from,
                           ClusterConfigProto::CloudCredentials* to) {
  // Has to be worked out before MergeFrom, which overwrites the type in `to`. A `from` without a
  // type changes no cloud; a `to` without one counts as changed, so sub-messages it held for other
  // clouds go.
  const bool cloud_changes = from.has_type() && (!to->has_type() || from.type() != to->type());
  to->MergeFrom(from);
  if (cloud_changes) KeepOnlyCloud(to);
}

std::optional<std::string> UlvaneAuthKey(const ClusterConfigProto& config) {
  return ExplicitValue(config.has_ulvane_config(), config.ulvane_config(), "auth_key");
}

std::optional<std::string> McmClientId(const ClusterConfigProto& config) {
  return ExplicitValue(config.has_mcm_config(), config.mcm_config(), "client_id");
}

}  // namespace velantra::configs
