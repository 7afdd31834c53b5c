// Process-wide registry of the schema files' enumerations and extensions.
// Filled once at start-up, before any record is used, in import order; read
// without a lock afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>

namespace velantra::schema_codec {

struct EnumTable {
  std::map<std::string, int32_t, std::less<>> by_name;
  std::map<int32_t, std::string> by_number;  // the first name of a number
};

class Proto3Registry;

class SchemaRegistry {
 public:
  static SchemaRegistry& Global();

  // A registry of its own, proto3 files included (the global one sends them
  // to Proto3Registry::Global()).
  SchemaRegistry();
  ~SchemaRegistry();

  // Registers the enumerations and then the extensions of `file`, after
  // those of every file it imports. A file already registered is skipped.
  void RegisterFile(const google::protobuf::FileDescriptor* file);

  // A second registration of the name (or of the extended message and
  // number) stops the process.
  void RegisterEnum(const std::string& full_name,
                    const std::vector<std::pair<std::string, int32_t>>& values);
  void RegisterExtension(const std::string& extended_message, int number,
                         const std::string& full_name);

  const EnumTable* FindEnum(std::string_view full_name) const;
  // The extension's full name, or null when none is registered.
  const std::string* FindExtension(std::string_view extended_message, int number) const;

  // Enumeration names in registration order.
  const std::vector<std::string>& enum_names() const { return enum_order_; }
  // File names in registration order.
  const std::vector<std::string>& file_names() const { return file_order_; }

  // Where this registry's proto3 files went.
  const Proto3Registry& proto3() const { return *proto3_; }

 private:
  explicit SchemaRegistry(Proto3Registry* proto3);

  std::unique_ptr<Proto3Registry> own_proto3_;
  Proto3Registry* proto3_;
  std::unordered_map<std::string, EnumTable> enums_;
  std::vector<std::string> enum_order_;
  std::map<std::pair<std::string, int>, std::string, std::less<>> extensions_;
  std::unordered_set<std::string> files_;
  std::vector<std::string> file_order_;
};

// The proto3 files' own registries: their messages by full name, their
// enumerations by joined name and their files by base name ("x.proto") with
// the gzip of the serialized FileDescriptorProto. Filled by
// SchemaRegistry::RegisterFile, which sends proto3 files here.
class Proto3Registry {
 public:
  static Proto3Registry& Global();

  // Messages, then enumerations, then the file descriptor.
  void RegisterFile(const google::protobuf::FileDescriptor* file);
  // A second registration of the name is logged and ignored.
  void RegisterMessage(const google::protobuf::Descriptor* type);
  // A second registration of the name stops the process.
  void RegisterEnum(const std::string& joined_name,
                    const std::vector<std::pair<std::string, int32_t>>& values);

  const google::protobuf::Descriptor* FindMessage(std::string_view full_name) const;
  const EnumTable* FindEnum(std::string_view joined_name) const;
  // Gzip of the serialized descriptor, or null.
  const std::string* FindFileDescriptor(std::string_view base_name) const;

  const std::vector<std::string>& message_names() const { return message_order_; }
  const std::vector<std::string>& enum_names() const { return enum_order_; }
  const std::vector<std::string>& file_names() const { return file_order_; }

 private:
  std::unordered_map<std::string, const google::protobuf::Descriptor*> messages_;
  std::vector<std::string> message_order_;
  std::unordered_map<std::string, EnumTable> enums_;
  std::vector<std::string> enum_order_;
  std::unordered_map<std::string, std::string> files_;
  std::vector<std::string> file_order_;
};

// Where a type sits in its file: the index of the top-level message, then
// of each nested message in its parent; an enumeration's last index is its
// place among its parent's enumerations.
std::vector<int> DescriptorPath(const google::protobuf::Descriptor* type);
std::vector<int> DescriptorPath(const google::protobuf::EnumDescriptor* type);

// Gzip (RFC 1952) of `bytes`, and back; false on damaged input.
std::string Gzip(std::string_view bytes);
bool Gunzip(std::string_view gz, std::string* out);

// "package.Outer_Inner": the package, then the enclosing messages and the
// type's own name joined by underscores.
std::string JoinedName(const google::protobuf::EnumDescriptor* type);
// The joined name without the package ("Outer_Inner").
std::string ShortJoinedName(const google::protobuf::EnumDescriptor* type);

}  // namespace velantra::schema_codec
