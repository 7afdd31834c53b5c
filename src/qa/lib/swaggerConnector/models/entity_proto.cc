#include "qa/lib/swaggerConnector/models/entity_proto.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/unknown_field_set.h>

#include <cstdio>

namespace velantra::qa::swagger::models::entity_proto {
namespace {

namespace pb = google::protobuf;

// The protobuf names of the model's members, in member order.
constexpr std::pair<std::string_view, std::string_view> kProtoNames[] = {
    {"type", "type"},
    {"vmwareEntity", "vmware_entity"},
    {"sqlEntity", "sql_entity"},
    {"viewEntity", "view_entity"},
    {"physicalEntity", "physical_entity"},
    {"pureEntity", "pure_entity"},
    {"azureEntity", "azure_entity"},
    {"netappEntity", "netapp_entity"},
    {"agentEntity", "agent_entity"},
    {"hypervEntity", "hyperv_entity"},
    {"genericNasEntity", "generic_nas_entity"},
    {"acropolisEntity", "acropolis_entity"},
    {"id", "id"},
    {"parentId", "parent_id"},
    {"displayName", "display_name"},
};

const Value* Member(const Record* r, std::string_view key) {
  if (!r) return nullptr;
  const Value* v = r->Find(key);
  return v && v->IsSet() ? v : nullptr;
}

template <typename M>
const M* Held(const Record* r, std::string_view key) {
  const Value* v = Member(r, key);
  if (!v) return nullptr;
  return static_cast<const M*>(std::get<Box<pb::Message>>(v->v).get());
}

void Quote(std::string_view s, std::string* out) {
  *out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          *out += char(c);
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03o", unsigned(c));
          *out += buf;
        }
    }
  }
  *out += '"';
}

void EnumText(const pb::EnumDescriptor* d, int number, std::string* out) {
  const pb::EnumValueDescriptor* v = d->FindValueByNumber(number);
  *out += v ? v->name() : std::to_string(number);
}

void Unknown(const pb::UnknownFieldSet& set, std::string* out) {
  for (int i = 0; i < set.field_count(); ++i) {
    const pb::UnknownField& f = set.field(i);
    *out += std::to_string(f.number()) + ":";
    switch (f.type()) {
      case pb::UnknownField::TYPE_VARINT: *out += std::to_string(f.varint()); break;
      case pb::UnknownField::TYPE_FIXED32: *out += std::to_string(f.fixed32()); break;
      case pb::UnknownField::TYPE_FIXED64: *out += std::to_string(f.fixed64()); break;
      case pb::UnknownField::TYPE_LENGTH_DELIMITED: Quote(f.length_delimited(), out); break;
      case pb::UnknownField::TYPE_GROUP:
        *out += '<';
        Unknown(f.group(), out);
        *out += '>';
        break;
    }
    *out += ' ';
  }
}

void MessageText(const pb::Message& m, std::string* out);

void FieldValue(const pb::Message& m, const pb::FieldDescriptor* f, int i, std::string* out) {
  const pb::Reflection* r = m.GetReflection();
  bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32: *out += std::to_string(rep ? r->GetRepeatedInt32(m, f, i) : r->GetInt32(m, f)); break;
    case pb::FieldDescriptor::CPPTYPE_INT64: *out += std::to_string(rep ? r->GetRepeatedInt64(m, f, i) : r->GetInt64(m, f)); break;
    case pb::FieldDescriptor::CPPTYPE_UINT32: *out += std::to_string(rep ? r->GetRepeatedUInt32(m, f, i) : r->GetUInt32(m, f)); break;
    case pb::FieldDescriptor::CPPTYPE_UINT64: *out += std::to_string(rep ? r->GetRepeatedUInt64(m, f, i) : r->GetUInt64(m, f)); break;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE: *out += std::to_string(rep ? r->GetRepeatedDouble(m, f, i) : r->GetDouble(m, f)); break;
    case pb::FieldDescriptor::CPPTYPE_FLOAT: *out += std::to_string(rep ? r->GetRepeatedFloat(m, f, i) : r->GetFloat(m, f)); break;
    case pb::FieldDescriptor::CPPTYPE_BOOL: *out += (rep ? r->GetRepeatedBool(m, f, i) : r->GetBool(m, f)) ? "true" : "false"; break;
    case pb::FieldDescriptor::CPPTYPE_ENUM:
      EnumText(f->enum_type(), rep ? r->GetRepeatedEnumValue(m, f, i) : r->GetEnumValue(m, f), out);
      break;
    case pb::FieldDescriptor::CPPTYPE_STRING: Quote(rep ? r->GetRepeatedString(m, f, i) : r->GetString(m, f), out); break;
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
      *out += '<';
      MessageText(rep ? r->GetRepeatedMessage(m, f, i) : r->GetMessage(m, f), out);
      *out += '>';
      break;
  }
}

void MessageText(const pb::Message& m, std::string* out) {
  std::vector<const pb::FieldDescriptor*> fields;
  m.GetReflection()->ListFields(m, &fields);
  for (const auto* f : fields) {
    int n = f->is_repeated() ? m.GetReflection()->FieldSize(m, f) : 1;
    for (int i = 0; i < n; ++i) {
      *out += f->name() + ":";
      FieldValue(m, f, i, out);
      *out += ' ';
    }
  }
  Unknown(m.GetReflection()->GetUnknownFields(m), out);
}

}  // namespace

brevast::Environment::Type GetType(const Record* r) {
  const Value* v = Member(r, "type");
  return v ? static_cast<brevast::Environment::Type>(std::get<int64_t>(v->v)) : brevast::Environment::kVMware;
}

const brevast::vmware::Entity* GetVmwareEntity(const Record* r) { return Held<brevast::vmware::Entity>(r, "vmwareEntity"); }
const brevast::sql::Entity* GetSqlEntity(const Record* r) { return Held<brevast::sql::Entity>(r, "sqlEntity"); }
const brevast::view::Entity* GetViewEntity(const Record* r) { return Held<brevast::view::Entity>(r, "viewEntity"); }
const brevast::physical::Entity* GetPhysicalEntity(const Record* r) {
  return Held<brevast::physical::Entity>(r, "physicalEntity");
}
const brevast::san::Entity* GetPureEntity(const Record* r) { return Held<brevast::san::Entity>(r, "pureEntity"); }
const brevast::azure::Entity* GetAzureEntity(const Record* r) { return Held<brevast::azure::Entity>(r, "azureEntity"); }
const brevast::netapp::Entity* GetNetappEntity(const Record* r) { return Held<brevast::netapp::Entity>(r, "netappEntity"); }
const brevast::agent::Entity* GetAgentEntity(const Record* r) { return Held<brevast::agent::Entity>(r, "agentEntity"); }

int64_t GetId(const Record* r) {
  const Value* v = Member(r, "id");
  return v ? std::get<int64_t>(v->v) : 0;
}

int64_t GetParentId(const Record* r) {
  const Value* v = Member(r, "parentId");
  return v ? std::get<int64_t>(v->v) : 0;
}

std::string String(const Record* r) {
  if (!r) return "<nil>";
  std::string out;
  for (const auto& [key, name] : kProtoNames) {
    const Value* v = Member(r, key);
    if (!v) continue;
    out += std::string(name) + ":";
    if (key == "type") {
      EnumText(brevast::Environment::Type_descriptor(), int(std::get<int64_t>(v->v)), &out);
    } else if (const auto* s = std::get_if<std::string>(&v->v)) {
      Quote(*s, &out);
    } else if (const auto* i = std::get_if<int64_t>(&v->v)) {
      out += std::to_string(*i);
    } else {
      out += '<';
      MessageText(*std::get<Box<pb::Message>>(v->v), &out);
      out += '>';
    }
    out += ' ';
  }
  if (const Value* raw = Member(r, "XXX_unrecognized")) {
    pb::UnknownFieldSet set;
    if (set.ParseFromString(std::get<std::string>(raw->v))) Unknown(set, &out);
  }
  return out;
}

}  // namespace velantra::qa::swagger::models::entity_proto
