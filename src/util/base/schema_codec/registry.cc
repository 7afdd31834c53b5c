/*
 * Flattens protobuf file descriptors into name and number tables that can be searched without
 * walking descriptors again. SchemaRegistry::RegisterFile is the entry point: it recurses through
 * the imports first, then either fills its own tables or hands a proto3 file to the Proto3Registry
 * it points at. The Collect helpers gather nested types depth first, which fixes the registration
 * order that the name lists expose. Gzip packs each proto3 file's serialized descriptor, and
 * Gunzip reverses it.
 */
#include "util/base/schema_codec/registry.h"

#include <algorithm>

#include <glog/logging.h>
#include <google/protobuf/descriptor.pb.h>
#include <zlib.h>

namespace velantra::schema_codec {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// The object is created on first use and never deleted, so it stays usable while other static
// objects are destroyed. own_proto3_ stays null here, because the proto3 side belongs to
// Proto3Registry::Global().
SchemaRegistry& SchemaRegistry::Global() {
  static auto* const kRegistry = new SchemaRegistry(&Proto3Registry::Global());
  return *kRegistry;
}

// Relies on own_proto3_ being declared before proto3_: members are initialized in declaration
// order, so get() already sees the new object.
SchemaRegistry::SchemaRegistry()
    : own_proto3_(std::make_unique<Proto3Registry>()), proto3_(own_proto3_.get()) {}

SchemaRegistry::SchemaRegistry(Proto3Registry* proto3) : proto3_(proto3) {}

SchemaRegistry::~SchemaRegistry() = default;

std::string ShortJoinedName(const EnumDescriptor* type) {
  const std::string& package = type->file()->package();
  std::string name = type->full_name();
  // The extra 1 removes the dot after the package. With package velantra.codec_sample,
  // velantra.codec_sample.ConnectorParams.Type becomes ConnectorParams.Type, and then
  // ConnectorParams_Type once the dots are replaced.
  if (!package.empty()) name.erase(0, package.size() + 1);
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

std::string JoinedName(const EnumDescriptor* type) {
  const std::string& package = type->file()->package();
  return package.empty() ? ShortJoinedName(type) : package + "." + ShortJoinedName(type);
}

namespace {

// Appends a message's own enumerations before those of its nested messages; enum_names() shows
// this order.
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

std::vector<std::pair<std::string, int32_t>> ValuesOf(const EnumDescriptor* type) {
  std::vector<std::pair<std::string, int32_t>> values;
  for (int v = 0; v < type->value_count(); ++v) {
    values.emplace_back(type->value(v)->name(), type->value(v)->number());
  }
  return values;
}

void CollectMessages(const Descriptor* message, std::vector<const Descriptor*>* out) {
  out->push_back(message);
  for (int i = 0; i < message->nested_type_count(); ++i) {
    CollectMessages(message->nested_type(i), out);
  }
}

std::vector<const EnumDescriptor*> EnumsOf(const FileDescriptor* file) {
  std::vector<const EnumDescriptor*> enums;
  for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i));
  for (int i = 0; i < file->message_type_count(); ++i) CollectEnums(file->message_type(i), &enums);
  return enums;
}

}  // namespace

void SchemaRegistry::RegisterFile(const FileDescriptor* file) {
  // The name is recorded before the imports are visited, so a file reached through several
  // importers is handled once. Without this, its enumerations would be registered twice and stop
  // the process.
  if (!files_.insert(file->name()).second) return;
  for (int i = 0; i < file->dependency_count(); ++i) RegisterFile(file->dependency(i));
  // Tested per file, after the recursion, so a proto3 file's proto2 imports still land in this
  // registry. The early return keeps proto3 enumerations and extensions out of the tables below,
  // though the file name still joins file_order_.
  if (file->syntax() == FileDescriptor::SYNTAX_PROTO3) {
    proto3_->RegisterFile(file);
    file_order_.push_back(file->name());
    return;
  }

  for (const EnumDescriptor* type : EnumsOf(file)) RegisterEnum(JoinedName(type), ValuesOf(type));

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
    // emplace leaves an existing key alone. For two names sharing number 0, by_name gets both and
    // by_number keeps the one declared first.
    it->second.by_name.emplace(name, number);
    it->second.by_number.emplace(number, name);
  }
  enum_order_.push_back(full_name);
}

void SchemaRegistry::RegisterExtension(const std::string& extended_message, int number,
                                       const std::string& full_name) {
  // The key is the pair, so one number may extend several messages, each with its own entry.
  if (!extensions_.emplace(std::make_pair(extended_message, number), full_name).second) {
    LOG(FATAL) << "proto: duplicate extension registered: " << extended_message << " " << number;
  }
}

// Returns a pointer into the map. Elements of an unordered_map keep their address when it grows,
// so later registrations do not invalidate it.
const EnumTable* SchemaRegistry::FindEnum(std::string_view full_name) const {
  const auto it = enums_.find(std::string(full_name));
  return it == enums_.end() ? nullptr : &it->second;
}

const std::string* SchemaRegistry::FindExtension(std::string_view extended_message,
                                                 int number) const {
  const auto it = extensions_.find(std::make_pair(std::string(extended_message), number));
  return it == extensions_.end() ? nullptr : &it->second;
}

Proto3Registry& Proto3Registry::Global() {
  static auto* const kRegistry = new Proto3Registry;
  return *kRegistry;
}

void Proto3Registry::RegisterFile(const FileDescriptor* file) {
  std::vector<const Descriptor*> messages;
  for (int i = 0; i < file->message_type_count(); ++i) {
    CollectMessages(file->message_type(i), &messages);
  }
  for (const Descriptor* type : messages) RegisterMessage(type);
  for (const EnumDescriptor* type : EnumsOf(file)) RegisterEnum(JoinedName(type), ValuesOf(type));

  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  // Readers of the descriptor expect the language's JSON names recorded.
  file->CopyJsonNameTo(&proto);
  std::string base = file->name();
  // With no slash, rfind returns npos and npos + 1 wraps to 0, so nothing is erased. For
  // "a/b/x.proto" it erases 4 characters and leaves "x.proto".
  base.erase(0, base.rfind('/') + 1);
  files_[base] = Gzip(proto.SerializeAsString());
  file_order_.push_back(base);
}

void Proto3Registry::RegisterMessage(const Descriptor* type) {
  // The first descriptor stays in the map, and the return keeps the name from entering
  // message_order_ twice. Unlike a repeated enumeration, this does not stop the process.
  if (!messages_.emplace(type->full_name(), type).second) {
    LOG(WARNING) << "proto: duplicate proto type registered: " << type->full_name();
    return;
  }
  message_order_.push_back(type->full_name());
}

void Proto3Registry::RegisterEnum(const std::string& joined_name,
                                  const std::vector<std::pair<std::string, int32_t>>& values) {
  auto [it, inserted] = enums_.try_emplace(joined_name);
  if (!inserted) LOG(FATAL) << "proto: duplicate enum registered: " << joined_name;
  for (const auto& [name, number] : values) {
    it->second.by_name.emplace(name, number);
    it->second.by_number.emplace(number, name);
  }
  enum_order_.push_back(joined_name);
}

const Descriptor* Proto3Registry::FindMessage(std::string_view full_name) const {
  const auto it = messages_.find(std::string(full_name));
  return it == messages_.end() ? nullptr : it->second;
}

const EnumTable* Proto3Registry::FindEnum(std::string_view joined_name) const {
  const auto it = enums_.find(std::string(joined_name));
  return it == enums_.end() ? nullptr : &it->second;
}

const std::string* Proto3Registry::FindFileDescriptor(std::string_view base_name) const {
  const auto it = files_.find(std::string(base_name));
  return it == files_.end() ? nullptr : &it->second;
}

std::vector<int> DescriptorPath(const Descriptor* type) {
  std::vector<int> path;
  // Walks from the type outwards, so each index goes in front. The second nested message of the
  // file's first message gives {1}, then {0, 1}.
  for (; type != nullptr; type = type->containing_type()) path.insert(path.begin(), type->index());
  return path;
}

std::vector<int> DescriptorPath(const EnumDescriptor* type) {
  std::vector<int> path =
      type->containing_type() != nullptr ? DescriptorPath(type->containing_type()) : std::vector<int>{};
  path.push_back(type->index());
  return path;
}

std::string Gzip(std::string_view bytes) {
  z_stream z{};
  // 16 + 15: a gzip header and trailer around the deflate stream.
  CHECK_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Sized for the worst case, because the single deflate call below must finish the whole stream;
  // with too little room it would not return Z_STREAM_END and the CHECK would stop the process.
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  CHECK_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer from its worst-case size to the bytes written.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// On failure, out may hold the part decoded before the damage, so callers must check the result
// before using it.
bool Gunzip(std::string_view gz, std::string* out) {
  out->clear();
  z_stream z{};
  if (inflateInit2(&z, 16 + 15) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  char buffer[16384];
  int rc = Z_OK;
  // Each round yields at most 16384 bytes. A full buffer forces another round even when the input
  // is used up, since inflate may still hold output.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof(buffer);
    rc = inflate(&z, Z_NO_FLUSH);
    // Empty input ends here: inflate can make no progress and returns Z_BUF_ERROR.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out->append(buffer, sizeof(buffer) - z.avail_out);
    // No progress with input left over: the stream is cut short.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  // inflate reports the end only after the gzip trailer's checksum and length match, so a stream
  // cut inside the trailer also fails.
  return rc == Z_STREAM_END;
}

}  // namespace velantra::schema_codec
