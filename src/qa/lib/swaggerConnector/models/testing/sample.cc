#include "qa/lib/swaggerConnector/models/testing/sample.h"

#include <google/protobuf/message.h>

#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models::testing {
namespace {

Value Sample(const Member& m, int depth);

Value Element(const Member& m, int depth) {
  switch (m.type) {
    case TypeWord::kString:
      return Value{m.allowed ? std::string(m.allowed->values.back()) : "s<&>\"" + std::string(m.key)};
    case TypeWord::kInt32: return Value{int64_t{-7}};
    case TypeWord::kInt64: return Value{int64_t{9007199254740993}};
    case TypeWord::kEnvType: return Value{int64_t{2}};
    case TypeWord::kUint32: return Value{uint64_t{4294967295}};
    case TypeWord::kUint64: return Value{uint64_t{18446744073709551615u}};
    case TypeWord::kFloat: return Value{double(0.1f)};
    case TypeWord::kDouble: return Value{1e-7};
    case TypeWord::kBool: return Value{true};
    case TypeWord::kBytes: return Value{std::string("\0\xff", 2)};
    case TypeWord::kAny: return Value{AnyValue{.kind = AnyValue::Kind::kNumber, .text = "1.50"}};
    case TypeWord::kModel: {
      const ModelDesc* d = m.held ? m.held : FindModel(m.model);
      return Value{Box<Record>(std::make_unique<Record>(depth > 0 ? Full(*d, depth - 1) : Record(*d)))};
    }
    case TypeWord::kMessage: case TypeWord::kMessageValue:
      return Value{Box<google::protobuf::Message>(std::unique_ptr<google::protobuf::Message>(m.message->prototype().New()))};
  }
  return {};
}

Value Sample(const Member& m, int depth) {
  if (m.flags & kNoJson) return {};
  if (m.shape == Shape::kScalar) return Element(m, depth);
  ValueList inner{Element(m, depth), Element(m, depth)};
  if (m.shape == Shape::kList) return Value{inner};
  return Value{ValueList{Value{inner}, Value{ValueList{}}}};
}

}  // namespace

Record Full(const ModelDesc& d, int depth) {
  Record r(d);
  for (size_t i = 0; i < d.members.size(); ++i) r.slot(i) = Sample(d.members[i], depth);
  return r;
}

}  // namespace velantra::qa::swagger::models::testing
