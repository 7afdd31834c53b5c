/*
 * Turns table rows into REST calls and the responses back into records. TagClient::Call has
 * Describe pack a row and its parameters into an Operation, whose writer and reader the transport
 * runs. The writer, Params::WriteToRequest, fills the request through BodyJson and Text; the
 * reader, ReadResponse, picks the declared response by status or falls back to the default record.
 * Callbacks and records refer to the row by address, so a table must outlive them. CheckRow tests
 * the conditions the other steps build on, such as a known model behind each model name.
 */
#include "qa/lib/restRuntime/operation.h"

#include <cctype>
#include <limits>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "qa/lib/swaggerConnector/models/registry.h"

// Only kBytes payloads are held to this limit; decoded bodies go to the consumer without it. The
// default is 67108864 bytes.
DEFINE_int64(rest_runtime_max_raw_body_bytes, 64LL << 20,
             "Largest body an operation hands its caller as bytes (a MIB file, a public key); "
             "a larger one fails the call.");

namespace velantra::qa::rest {
namespace {

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kI32: return "int32";
    case Kind::kI64: return "int64";
    case Kind::kU64: return "uint64";
    case Kind::kText: return "string";
    case Kind::kBool: return "bool";
    case Kind::kTexts: return "list of string";
    case Kind::kI32s: return "list of int32";
    case Kind::kI64s: return "list of int64";
  }
  return "?";
}

bool IsList(Kind k) { return k == Kind::kTexts || k == Kind::kI32s || k == Kind::kI64s; }

bool FitsI32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// The texts a parameter writes: none when it adds nothing to the request.
Result<std::optional<std::string>> Text(const OpRow& row, const ParamRow& p, const Value* v) {
  // One message serves both a wrong value type and a number out of range: 3000000000 for an int32
  // parameter also ends in "takes a int32".
  auto bad = [&] {
    return Failure{std::string(row.id) + ": parameter " + std::string(p.wire) + " takes a " +
                   std::string(KindName(p.kind))};
  };
  using Out = std::optional<std::string>;
  if (v == nullptr) {
    if (p.need != Need::kRequired) return Out{};
    // A required number never set is sent as 0; a text as nothing (path: "").
    if (p.kind == Kind::kText) return p.place == Place::kPath ? Out{std::string()} : Out{};
    return Out{std::string("0")};
  }
  switch (p.kind) {
    case Kind::kI32:
    case Kind::kI64: {
      // get_if matches the exact alternative and converts nothing, so a value stored as uint64_t
      // is refused here even when it would fit.
      const auto* i = std::get_if<int64_t>(v);
      if (!i || (p.kind == Kind::kI32 && !FitsI32(*i))) return bad();
      return Out{std::to_string(*i)};
    }
    case Kind::kU64: {
      // An int64_t is accepted as well, as long as it is not negative: 5 gives "5", -1 fails.
      if (const auto* u = std::get_if<uint64_t>(v)) return Out{std::to_string(*u)};
      const auto* i = std::get_if<int64_t>(v);
      if (!i || *i < 0) return bad();
      return Out{std::to_string(*i)};
    }
    case Kind::kBool: {
      const auto* b = std::get_if<bool>(v);
      if (!b) return bad();
      return Out{std::string(*b ? "true" : "false")};
    }
    case Kind::kText: {
      const auto* t = std::get_if<std::string>(v);
      if (!t) return bad();
      // An empty text is left out of a query, but in a path it is still returned, because the
      // placeholder needs a value.
      if (t->empty() && p.place == Place::kQuery) return Out{};
      return Out{*t};
    }
    case Kind::kTexts: {
      const auto* l = std::get_if<std::vector<std::string>>(v);
      if (!l) return bad();
      if (l->empty()) return Out{};
      std::string joined;
      // The whole list becomes one text: "a" and "b" give "a,b".
      for (size_t i = 0; i < l->size(); ++i) joined += (i ? "," : "") + (*l)[i];
      return Out{joined};
    }
    case Kind::kI32s:
    case Kind::kI64s: {
      const auto* l = std::get_if<std::vector<int64_t>>(v);
      if (!l) return bad();
      if (l->empty()) return Out{};
      std::string joined;
      for (size_t i = 0; i < l->size(); ++i) {
        // The range is checked per element, and one bad element fails the whole parameter; the
        // text joined so far is dropped.
        if (p.kind == Kind::kI32s && !FitsI32((*l)[i])) return bad();
        joined += (i ? "," : "") + std::to_string((*l)[i]);
      }
      return Out{joined};
    }
  }
  return bad();
}

// The body comes by pointer because an unset kModel or kOutside body is filled in place; the other
// kinds only read it. A set body must hold the alternative that row.body asks for, or the call
// fails with the row's id in the message.
Result<std::string> BodyJson(const OpRow& row, Body* body) {
  const std::string id(row.id);
  switch (row.body) {
    case BodyKind::kNone:
      // A body given to an operation without one is an error, not silently dropped.
      if (!std::holds_alternative<std::monostate>(*body)) return Failure{id + " takes no body"};
      return std::string();
    case BodyKind::kModel: {
      const models::ModelDesc* desc = models::FindModel(row.body_model);
      // An unknown model name ends the process here, whereas CheckRow reports it as an ordinary
      // failure.
      CHECK(desc) << id << ": no model " << row.body_model;
      // An absent body goes as an empty record, kept in the caller's record.
      if (std::holds_alternative<std::monostate>(*body)) *body = models::Record(*desc);
      const auto* r = std::get_if<models::Record>(body);
      if (!r || r->desc().name != desc->name) return Failure{id + ": the body is a " + std::string(row.body_model)};
      auto json = r->ToJson();
      if (!json) return Failure{json.error()};
      return std::move(json).value();
    }
    case BodyKind::kModelList: {
      if (std::holds_alternative<std::monostate>(*body)) return std::string("null");
      const auto* l = std::get_if<std::vector<models::Record>>(body);
      if (!l) return Failure{id + ": the body is a list of " + std::string(row.body_model)};
      // Each record must carry the row's model name, so one stray record refuses the list. An
      // empty list passes and is written as a list, unlike an unset body, which gives null.
      for (const auto& r : *l)
        if (r.desc().name != row.body_model) return Failure{id + ": the body is a list of " + std::string(row.body_model)};
      auto json = models::WriteRecords(*l);
      if (!json) return Failure{json.error()};
      return std::move(json).value();
    }
    case BodyKind::kBool: {
      if (std::holds_alternative<std::monostate>(*body)) return std::string("false");
      const auto* b = std::get_if<bool>(body);
      if (!b) return Failure{id + ": the body is a bool"};
      return std::string(*b ? "true" : "false");
    }
    case BodyKind::kI64Array: {
      if (std::holds_alternative<std::monostate>(*body)) return std::string("null");
      const auto* l = std::get_if<std::vector<int64_t>>(body);
      if (!l) return Failure{id + ": the body is a list of int64"};
      std::string out = "[";
      for (size_t i = 0; i < l->size(); ++i) out += (i ? "," : "") + std::to_string((*l)[i]);
      return out + "]";
    }
    case BodyKind::kOutside: {
      if (std::holds_alternative<std::monostate>(*body)) *body = OutsideJson{"{}"};
      const auto* o = std::get_if<OutsideJson>(body);
      if (!o) return Failure{id + ": the body is a JSON value"};
      // The text is parsed and written again, so malformed JSON fails before anything is sent, and
      // what goes out is the writer's form of the value.
      auto any = models::ReadAnyValue(o->json);
      if (!any) return Failure{id + ": the body is no JSON value: " + any.error()};
      return models::WriteAnyValue(*any);
    }
  }
  return Failure{id + ": unknown body kind"};
}

// Prepares the payload for decoding. Both model kinds get the descriptor, but only a single model
// gets an empty record up front.
void MakePayload(Payload::Kind kind, std::string_view model, Payload* p) {
  p->kind = kind;
  if (kind == Payload::Kind::kModel || kind == Payload::Kind::kModelList) {
    p->desc = models::FindModel(model);
    CHECK(p->desc) << "no model " << model;
    if (kind == Payload::Kind::kModel) p->model.emplace(*p->desc);
  }
}

Result<void> ReadPayload(const Response& response, const Consumer& consumer, Payload* p) {
  if (p->kind == Payload::Kind::kBytes) {
    // A body of exactly the limit still passes. The size is checked before the copy, so an
    // oversized body is never duplicated.
    if (int64_t(response.body.size()) > FLAGS_rest_runtime_max_raw_body_bytes) {
      return Failure{"body of " + std::to_string(response.body.size()) + " bytes exceeds " +
                     std::to_string(FLAGS_rest_runtime_max_raw_body_bytes)};
    }
    p->bytes = response.body;
    return {};
  }
  return consumer.Decode(response.body, p);
}

}  // namespace

// "Status" doubles as the mark of an unlisted code: CheckRow refuses a response row that gets it,
// so a new status in a table needs a case here first.
std::string_view Suffix(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "NoContent";
    case 404: return "NotFound";
  }
  return "Status";
}

// Scans left to right and replaces a word only when the end or an upper-case letter follows.
// "GetSshKeyByVmId" becomes "GetSSHKeyByVMID", while the "Id" in "GetVmIds" stays because an "s"
// follows, giving "GetVMIds".
std::string MethodName(std::string_view id) {
  std::string out;
  for (size_t i = 0; i < id.size();) {
    bool replaced = false;
    for (auto [word, caps] : {std::pair{"Id", "ID"}, std::pair{"Vm", "VM"}, std::pair{"Ssh", "SSH"}}) {
      const std::string_view w(word);
      // The cast matters because isupper is undefined for negative char values.
      if (id.substr(i, w.size()) == w &&
          (i + w.size() == id.size() || std::isupper(static_cast<unsigned char>(id[i + w.size()])))) {
        out += caps;
        i += w.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(id[i++]);
  }
  return out;
}

// Returns the first problem found, so later ones show only after it is mended.
Result<void> CheckRow(const OpRow& row) {
  const std::string id(row.id);
  auto fail = [&](const std::string& what) { return Failure{id + ": " + what}; };
  if (row.id.empty() || row.tag.empty()) return fail("unnamed row");
  if (row.method != MethodName(row.id)) return fail("method " + std::string(row.method) + " for the identifier");
  if (row.http != "GET" && row.http != "POST" && row.http != "PUT" && row.http != "DELETE" && row.http != "PATCH")
    return fail("method " + std::string(row.http));
  if (row.path.empty() || row.path.front() != '/') return fail("path " + std::string(row.path));
  for (const ParamRow& p : row.params) {
    if (p.place == Place::kPath) {
      // A path placeholder always needs exactly one text, hence no optional, list or bool
      // parameters there.
      if (p.need != Need::kRequired || IsList(p.kind) || p.kind == Kind::kBool)
        return fail("path parameter " + std::string(p.wire));
      if (row.path.find("{" + std::string(p.wire) + "}") == std::string_view::npos)
        return fail("no {" + std::string(p.wire) + "} in the path");
    } else {
      // List kinds and Need::kList must go together: Text would write an unset list marked
      // kRequired as "0", whereas under kList it adds nothing.
      if ((p.need == Need::kList) != IsList(p.kind)) return fail("query parameter " + std::string(p.wire));
    }
  }
  // The reverse of the check above: every placeholder needs a path parameter. In "/a/{id}" open is
  // 3 and close is 6, so the name is the two characters from position 4, "id".
  for (size_t open = row.path.find('{'); open != std::string_view::npos; open = row.path.find('{', open + 1)) {
    const size_t close = row.path.find('}', open);
    const std::string_view name = row.path.substr(open + 1, close - open - 1);
    bool found = false;
    for (const ParamRow& p : row.params) found |= p.place == Place::kPath && p.wire == name;
    if (!found) return fail("no path parameter for {" + std::string(name) + "}");
  }
  if ((row.body == BodyKind::kModel || row.body == BodyKind::kModelList) && !models::FindModel(row.body_model))
    return fail("no body model " + std::string(row.body_model));
  if (row.responses.empty()) return fail("no response");
  for (const ResponseRow& r : row.responses) {
    const bool model = r.payload == Payload::Kind::kModel || r.payload == Payload::Kind::kModelList;
    if (model && !models::FindModel(r.model)) return fail("no payload model " + std::string(r.model));
    if (Suffix(r.status) == "Status") return fail("status " + std::to_string(r.status));
  }
  // Required of every row, since any undeclared status makes ReadResponse build a record of this
  // model.
  if (!models::FindModel(row.default_model)) return fail("no default model " + std::string(row.default_model));
  return {};
}

// ---- parameter records ---------------------------------------------------------

Params& Params::With(std::string_view wire, Value v) {
  // A repeated name replaces the earlier value. The name is not checked here, as the row is
  // unknown until WriteToRequest.
  values_.insert_or_assign(std::string(wire), std::move(v));
  return *this;
}

Params& Params::WithBody(Body b) {
  body_ = std::move(b);
  return *this;
}

const Value* Params::Get(std::string_view wire) const {
  // The map's transparent comparator finds a string_view without building a string. The returned
  // pointer refers into the map, so a later With on the same name changes what it shows.
  const auto it = values_.find(wire);
  return it == values_.end() ? nullptr : &it->second;
}

Result<void> Params::WriteToRequest(const OpRow& row, Request* request) {
  request->SetTimeout(timeout_);
  // Names the row does not know fail before the body is built, so a mistyped name cannot be
  // quietly left out of the request.
  for (const auto& [name, value] : values_) {
    bool known = false;
    for (const ParamRow& p : row.params) known |= p.wire == name;
    if (!known) return Failure{std::string(row.id) + " has no parameter " + name};
  }
  // Also entered when the row takes no body but one was set, so that BodyJson can refuse it.
  if (row.body != BodyKind::kNone || !std::holds_alternative<std::monostate>(body_)) {
    auto json = BodyJson(row, &body_);
    if (!json) return Failure{json.error()};
    if (auto s = request->SetBody(std::move(json).value()); !s) return s;
  }
  // Two passes put all path parameters ahead of the query, whatever their order in the row.
  for (Place place : {Place::kPath, Place::kQuery}) {
    for (const ParamRow& p : row.params) {
      if (p.place != place) continue;
      auto text = Text(row, p, Get(p.wire));
      if (!text) return Failure{text.error()};
      if (place == Place::kPath) {
        if (auto s = request->SetPathParam(p.wire, text->value_or("")); !s) return s;
      } else if (text->has_value()) {
        if (auto s = request->SetQueryParam(p.wire, {**text}); !s) return s;
      }
    }
  }
  return {};
}

// ---- response records -------------------------------------------------------------

std::string_view ResponseRecord::suffix() const {
  return declared_ ? Suffix(declared_->status) : std::string_view("Default");
}

// A declared 200 of "GetAlertById" reads "[GET /public/alerts/{id}][200] getAlertByIdOK", then two
// spaces and the payload; without a rendered payload it ends in one space. The default form keeps
// the id's capital and says "default".
std::string ResponseRecord::Error() const {
  std::string out = "[" + std::string(row_->http) + " " + std::string(row_->path) + "][" +
                    std::to_string(status_) + "] ";
  if (!declared_) return out + std::string(row_->id) + " default  " + payload_.Render();
  std::string stem(row_->id);
  if (!stem.empty()) stem[0] = char(std::tolower(static_cast<unsigned char>(stem[0])));
  out += stem + std::string(suffix());
  const bool none = payload_.kind == Payload::Kind::kNone || payload_.kind == Payload::Kind::kBytes;
  return none ? out + " " : out + "  " + payload_.Render();
}

Reply ReadResponse(const OpRow& row, const Response& response, const Consumer& consumer) {
  for (const ResponseRow& d : row.responses) {
    if (d.status != response.status) continue;
    auto rec = std::make_shared<ResponseRecord>(row, &d, d.status);
    // Returned before the payload is set up, so the body of a declared error is not read.
    if (d.error) return Reply{.error = CallError{.kind = ErrorKind::kDeclared, .record = rec}};
    if (d.payload == Payload::Kind::kNone) return Reply{.result = rec};  // body not read
    // This must come before ReadPayload, which chooses between raw bytes and decoding by the kind
    // set here.
    MakePayload(d.payload, d.model, &rec->payload());
    if (auto r = ReadPayload(response, consumer, &rec->payload()); !r) return Reply::Fail(ErrorKind::kDecode, r.error());
    return Reply{.result = rec};
  }
  auto rec = std::make_shared<ResponseRecord>(row, nullptr, response.status);
  MakePayload(Payload::Kind::kModel, row.default_model, &rec->payload());
  // A body that does not decode hides the status: the decoder's error wins.
  if (auto r = consumer.Decode(response.body, &rec->payload()); !r) return Reply::Fail(ErrorKind::kDecode, r.error());
  return Reply{.error = CallError{.kind = ErrorKind::kDefault, .record = rec}};
}

// ---- calling -------------------------------------------------------------------------

Operation Describe(const OpRow& row, Params* params) {
  Operation op{.id = row.id, .method = row.http, .path_pattern = row.path};
  op.writer = [&row, params](Request* r) { return params->WriteToRequest(row, r); };
  op.reader = [&row](const Response& resp, const Consumer& c) { return ReadResponse(row, resp, c); };
  return op;
}

Reply TagClient::Call(const OpRow& row, Params* params) const {
  // Stands in when the caller passes no parameters. It dies with this call, so the transport must
  // not run the writer after Submit returns.
  Params fresh;
  // The local copy also keeps the transport alive through Submit should SetTransport replace the
  // member meanwhile.
  const std::shared_ptr<Transport> transport = transport_;  // read once
  if (!transport) return Reply::Fail(ErrorKind::kConnect, std::string(row.id) + ": no transport");
  Reply reply = transport->Submit(Describe(row, params ? params : &fresh));
  // Rows are compared by address, so a result made from an equal copy of the row is refused too.
  // Error replies pass through unchanged.
  if (reply.ok() && (!reply.result || &reply.result->row() != &row || reply.result->is_default())) {
    return Reply::Fail(ErrorKind::kUnexpected, std::string(row.id) + ": the transport returned a result of another kind");
  }
  return reply;
}

// Searches in table order, so the first of two equal ids wins. The result refers into the caller's
// table, not to a copy.
const OpRow& RowById(std::span<const OpRow> rows, std::string_view id) {
  for (const OpRow& r : rows)
    if (r.id == id) return r;
  LOG(FATAL) << "no operation " << id;
  // LOG(FATAL) does not return; this tells the compiler that no return value is missing.
  __builtin_unreachable();
}

}  // namespace velantra::qa::rest
