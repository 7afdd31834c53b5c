#include "util/base/schema_codec/registry.h"

#include <algorithm>

#include <glog/logging.h>

namespace velantra::schema_codec {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

SchemaRegistry& SchemaRegistry::Global() {
  static auto* const kRegistry = new SchemaRegistry;
  return *kRegistry;
}

std::string ShortJoinedName(const EnumDescriptor* type) {
  const std::string& package = type->file()->package();
  std::string name = type->full_name();
  if (!package.empty()) name.erase(0, package.size() + 1);
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

std::string JoinedName(const EnumDescriptor* type) {
  const std::string& package = type->file()->package();
  return package.empty() ? ShortJoinedName(type) : package + "." + ShortJoinedName(type);
}

namespace {

void CollectEnums(const Descriptor* message, std::vector<const EnumDescriptor*>* out) {
  for (int i = 0; i < message->enum_type_count(); ++i) out->push_back(message->enum_type(i));
  for (int i = 0; i < message->nested_type_count(); ++i) {
    CollectEnums(message->nested_type(i), out);
  }
}

void CollectExtensions(const Descriptor* message, std::vector<const FieldDescriptor*>* out) {
  for (int i = 0; i < message->extension_count(); ++i) out->push_back(message->extension(i));
  for (int i = 0; i < message->nested_type_count(); ++i) {
    CollectExtensions(message->nested_type(i), out);
  }
}

}  // namespace

void SchemaRegistry::RegisterFile(const FileDescriptor* file) {
  if (!files_.insert(file->name()).second) return;
  for (int i = 0; i < file->dependency_count(); ++i) RegisterFile(file->dependency(i));

  std::vector<const EnumDescriptor*> enums;
  for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i));
  for (int i = 0; i < file->message_type_count(); ++i) CollectEnums(file->message_type(i), &enums);
  for (const EnumDescriptor* type : enums) {
    std::vector<std::pair<std::string, int32_t>> values;
    for (int v = 0; v < type->value_count(); ++v) {
      values.emplace_back(type->value(v)->name(), type->value(v)->number());
    }
    RegisterEnum(JoinedName(type), values);
  }

  std::vector<const FieldDescriptor*> extensions;
  for (int i = 0; i < file->extension_count(); ++i) extensions.push_back(file->extension(i));
  for (int i = 0; i < file->message_type_count(); ++i) {
    CollectExtensions(file->message_type(i), &extensions);
  }
  for (const FieldDescriptor* ext : extensions) {
    RegisterExtension(ext->containing_type()->full_name(), ext->number(), ext->full_name());
  }
  file_order_.push_back(file->name());
}

void SchemaRegistry::RegisterEnum(const std::string& full_name,
                                  const std::vector<std::pair<std::string, int32_t>>& values) {
  auto [it, inserted] = enums_.try_emplace(full_name);
  if (!inserted) LOG(FATAL) << "proto: duplicate enum registered: " << full_name;
  for (const auto& [name, number] : values) {
    it->second.by_name.emplace(name, number);
    it->second.by_number.emplace(number, name);
  }
  enum_order_.push_back(full_name);
}

void SchemaRegistry::RegisterExtension(const std::string& extended_message, int number,
                                       const std::string& full_name) {
  if (!extensions_.emplace(std::make_pair(extended_message, number), full_name).second) {
    LOG(FATAL) << "proto: duplicate extension registered: " << extended_message << " " << number;
  }
}

const EnumTable* SchemaRegistry::FindEnum(std::string_view full_name) const {
  const auto it = enums_.find(std::string(full_name));
  return it == enums_.end() ? nullptr : &it->second;
}

const std::string* SchemaRegistry::FindExtension(std::string_view extended_message,
                                                 int number) const {
  const auto it = extensions_.find(std::make_pair(std::string(extended_message), number));
  return it == extensions_.end() ? nullptr : &it->second;
}

}  // namespace velantra::schema_codec
