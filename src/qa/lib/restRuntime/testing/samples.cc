#include "qa/lib/restRuntime/testing/samples.h"

#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/sample.h"

namespace velantra::qa::rest::testing {

Value SampleValue(const ParamRow& p) {
  switch (p.kind) {
    case Kind::kI32: return int64_t{-7};
    case Kind::kI64: return int64_t{42};
    case Kind::kU64: return uint64_t{7};
    case Kind::kText: return std::string(p.place == Place::kPath ? "a b/c" : "x y");
    case Kind::kBool: return false;
    case Kind::kTexts: return std::vector<std::string>{"a", "b"};
    case Kind::kI32s: return std::vector<int64_t>{1, -2};
    case Kind::kI64s: return std::vector<int64_t>{1, 22, -3};
  }
  return int64_t{0};
}

Params SampleParams(const OpRow& row) {
  Params p;
  for (const ParamRow& param : row.params) p.With(param.wire, SampleValue(param));
  switch (row.body) {
    case BodyKind::kModelList:
      p.WithBody(std::vector<models::Record>{models::Record(*models::FindModel(row.body_model))});
      break;
    case BodyKind::kBool: p.WithBody(true); break;
    case BodyKind::kI64Array: p.WithBody(std::vector<int64_t>{5, -6}); break;
    case BodyKind::kOutside: p.WithBody(OutsideJson{R"({"k":1})"}); break;
    default: break;  // an absent model body goes as an empty record
  }
  return p;
}

std::string FixtureBody(const ResponseRow& r) {
  switch (r.payload) {
    case Payload::Kind::kModel:
      return *models::testing::Full(*models::FindModel(r.model), 1).ToJson();
    case Payload::Kind::kModelList:
      return "[" + *models::testing::Full(*models::FindModel(r.model), 1).ToJson() + "]";
    case Payload::Kind::kTexts: return R"(["a","b"])";
    case Payload::Kind::kAny: return R"({"k":[1,"v"]})";
    case Payload::Kind::kBytes: return "-- MIB --\n";
    case Payload::Kind::kNone: return "";
  }
  return "";
}

int UndeclaredSuccess(const OpRow& row) {
  for (int s : {201, 200, 202}) {
    bool declared = false;
    for (const auto& d : row.responses) declared |= d.status == s;
    if (!declared) return s;
  }
  return 203;
}

}  // namespace velantra::qa::rest::testing
