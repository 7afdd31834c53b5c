// Test helpers of the schema library: every file it links, and records with
// every field set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/generated_message_reflection.h>
#include <google/protobuf/message.h>

#define VELANTRA_SCHEMA_FILE(id) \
  extern const ::google::protobuf::internal::DescriptorTable descriptor_table_##id;
#include "brevast_schema_files.inc"
#undef VELANTRA_SCHEMA_FILE

namespace velantra::brevast::schema_testing {

// The schema files of the library, as its generated code lists them.
inline std::vector<const google::protobuf::FileDescriptor*> LibraryFiles() {
  static const ::google::protobuf::internal::DescriptorTable* const kTables[] = {
#define VELANTRA_SCHEMA_FILE(id) &descriptor_table_##id,
#include "brevast_schema_files.inc"
#undef VELANTRA_SCHEMA_FILE
  };
  std::vector<const google::protobuf::FileDescriptor*> files;
  for (const auto* table : kTables) {
    files.push_back(
        google::protobuf::DescriptorPool::generated_pool()->FindFileByName(table->filename));
  }
  return files;
}

// A generated record of the type named, or null.
inline std::unique_ptr<google::protobuf::Message> NewRecord(const std::string& full_name) {
  const auto* type =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
  if (type == nullptr) return nullptr;
  const auto* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
  return std::unique_ptr<google::protobuf::Message>(prototype->New());
}

// Sets every field to `depth` levels of records (the last level leaves its
// record fields absent), repeated fields with two elements, each value
// different from the others (map keys too) and from the defaults; 64-bit
// values lie beyond 2^53; enumerations take declared values. Of a oneof the
// last member stays set. Required records are filled at any depth.
class Filler {
 public:
  explicit Filler(int depth) : depth_(depth) {}

  void Fill(google::protobuf::Message* m) { Fill(m, 0); }

 private:
  void Fill(google::protobuf::Message* m, int level) {
    using google::protobuf::FieldDescriptor;
    const auto* type = m->GetDescriptor();
    const auto* r = m->GetReflection();
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* f = type->field(i);
      const int count = f->is_repeated() ? 2 : 1;
      for (int k = 0; k < count; ++k) {
        const bool add = f->is_repeated();
        ++n_;
        switch (f->cpp_type()) {
          case FieldDescriptor::CPPTYPE_MESSAGE:
            // Required records are filled past the depth, so the record encodes.
            if (level + 1 < depth_ || f->is_required()) Fill(add ? r->AddMessage(m, f) : r->MutableMessage(m, f), level + 1);
            break;
          case FieldDescriptor::CPPTYPE_INT32:
            add ? r->AddInt32(m, f, -n_) : r->SetInt32(m, f, -n_);
            break;
          case FieldDescriptor::CPPTYPE_UINT32:
            add ? r->AddUInt32(m, f, n_) : r->SetUInt32(m, f, n_);
            break;
          case FieldDescriptor::CPPTYPE_INT64:
            add ? r->AddInt64(m, f, -(int64_t{1} << 60) - n_) : r->SetInt64(m, f, -(int64_t{1} << 60) - n_);
            break;
          case FieldDescriptor::CPPTYPE_UINT64:
            add ? r->AddUInt64(m, f, (uint64_t{1} << 63) + n_) : r->SetUInt64(m, f, (uint64_t{1} << 63) + n_);
            break;
          case FieldDescriptor::CPPTYPE_DOUBLE:
            add ? r->AddDouble(m, f, n_ + 0.1) : r->SetDouble(m, f, n_ + 0.1);
            break;
          case FieldDescriptor::CPPTYPE_FLOAT:
            add ? r->AddFloat(m, f, n_ + 0.5f) : r->SetFloat(m, f, n_ + 0.5f);
            break;
          case FieldDescriptor::CPPTYPE_BOOL:
            add ? r->AddBool(m, f, k == 0) : r->SetBool(m, f, !f->default_value_bool());
            break;
          case FieldDescriptor::CPPTYPE_ENUM: {
            const auto* e = f->enum_type();
            const int number = e->value((n_ + 1) % e->value_count())->number();
            add ? r->AddEnumValue(m, f, number) : r->SetEnumValue(m, f, number);
            break;
          }
          case FieldDescriptor::CPPTYPE_STRING: {
            const std::string value = f->type() == FieldDescriptor::TYPE_BYTES
                                          ? std::string("\x00\xff", 2) + std::to_string(n_)
                                          : "s" + std::to_string(n_);
            add ? r->AddString(m, f, value) : r->SetString(m, f, value);
            break;
          }
        }
      }
    }
  }

  int depth_;
  int n_ = 0;
};

}  // namespace velantra::brevast::schema_testing
