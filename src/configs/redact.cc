#include "configs/redact.h"

#include <memory>
#include <string_view>
#include <unordered_set>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>

namespace velantra::configs {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Secrets the name rule below misses, by full name. Add a field here when a
// record gains one.
const std::unordered_set<std::string_view>& SecretFields() {
  static const auto* const kFields = new std::unordered_set<std::string_view>{
      "velantra.configs.ClusterConfigProto.NTPAuthKeyInfo.ntp_server_auth_key_value",
      "velantra.configs.OspfConfig.Interface.authentication_key",
      "velantra.configs.OspfConfig.Interface.md_key",
      "velantra.configs.ClusterConfigProto.RemoteCluster.key_encryption_key",
      "velantra.configs.ClusterConfigProto.KMSConfig.CryptsoftKMS.client_key",
      "velantra.configs.ClusterConfigProto.UlvaneConfig.auth_key",
      "velantra.configs.ClusterConfigProto.DroskConfig.auth_key",
      "velantra.configs.ClusterConfigProto.SupportServer.reverse_tunnel_key",
      // A QR-code URL carries the TOTP secret itself.
      "velantra.configs.ClusterConfigProto.SupportUser.totp_qr_code_url",
      "velantra.configs.ClusterConfigProto.SupportUser.deprecated_totp_qr_code_url",
      "velantra.configs.ClusterConfigProto.Vault.EncryptionConfig.EdekProto.edek",
      // The tenant and user records of the management service.
      "velantra.ivra.UsersProto.User.ApiKey.hashed_key",
      "velantra.ivra.UsersProto.User.TotpKey.uri",
      "velantra.ivra.EmailOtpProto.EmailOtp.otp_code",
      // Backup service credentials: a scope's access token, a private key's
      // pass phrase, the cloud account's application (client) secret.
      "velantra.brevast.MSGraphAppCredentials.ScopeTokenMapEntry.value",
      "velantra.brevast.CertificateBasedAuthenticationCredentials.passphrase",
      "velantra.kavix.cloud.AzureCredentials.application_key",
  };
  return *kFields;
}

// Text and byte fields whose names look like secrets but hold names,
// hashes or public material.
const std::unordered_set<std::string_view>& NotSecretFields() {
  static const auto* const kFields = new std::unordered_set<std::string_view>{
      "velantra.configs.ClusterConfigProto.KMSConfig.Azure.KeyVault.customer_secret_name",
  };
  return *kFields;
}

bool Contains(std::string_view name, std::string_view part) {
  return name.find(part) != std::string_view::npos;
}

// Passwords, tokens, secrets, private keys and every field kept in
// encrypted form. Names of store keys ("..._key") are no secrets, so other
// keys are listed by name above.
bool NameLooksSecret(std::string_view name) {
  if (Contains(name, "public") || name.ends_with("_md5sum") || name.ends_with("_file_name")) {
    return false;
  }
  return name.starts_with("encrypted_") || Contains(name, "_encrypted_") ||
         Contains(name, "_enc_") || Contains(name, "password") || Contains(name, "token") ||
         Contains(name, "secret") || Contains(name, "priv_key") || Contains(name, "private_key");
}

// Replaces set secrets by kRedactedText, or clears them when `clear`.
void Redact(Message* message, bool clear) {
  const Reflection* reflection = message->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(*message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (IsSecretField(field)) {
      if (clear && field->is_required()) {
        // Kept present, so the record still encodes.
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
          reflection->SetString(message, field, "");
        }
        continue;
      }
      if (!clear && field->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
        if (field->is_repeated()) {
          for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
            reflection->SetRepeatedString(message, field, i, kRedactedText);
          }
        } else {
          reflection->SetString(message, field, kRedactedText);
        }
      } else {
        reflection->ClearField(message, field);
      }
      continue;
    }
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
        Redact(reflection->MutableRepeatedMessage(message, field, i), clear);
      }
    } else {
      Redact(reflection->MutableMessage(message, field), clear);
    }
  }
}

}  // namespace

bool IsSecretField(const FieldDescriptor* field) {
  if (SecretFields().contains(field->full_name())) return true;
  if (field->cpp_type() != FieldDescriptor::CPPTYPE_STRING) return false;
  if (NotSecretFields().contains(field->full_name())) return false;
  return NameLooksSecret(field->name());
}

std::unique_ptr<Message> RedactedCopy(const Message& message) {
  std::unique_ptr<Message> copy(message.New());
  copy->CopyFrom(message);
  // Fields this build does not know may be secrets of a newer writer (or of
  // a retired number), so a dump leaves them out.
  copy->DiscardUnknownFields();
  Redact(copy.get(), /*clear=*/false);
  return copy;
}

void ClearSecrets(Message* message) {
  message->DiscardUnknownFields();
  Redact(message, /*clear=*/true);
}

std::string RedactedDebugString(const Message& message) {
  std::string out;
  google::protobuf::TextFormat::PrintToString(*RedactedCopy(message), &out);
  return out;
}

std::string RedactedShortDebugString(const Message& message) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string out;
  printer.PrintToString(*RedactedCopy(message), &out);
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace velantra::configs
