// One operation table, one engine: every REST operation is a row (method,
// path, parameters, body, declared responses), and one Call writes, sends
// and reads any row. Parameter and response records are generic and carry
// their row, so their texts are made once.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qa/lib/restRuntime/rest_runtime.h"
#include "qa/lib/swaggerConnector/models/model.h"

namespace velantra::qa::rest {

enum class Place : uint8_t { kPath, kQuery };
enum class Kind : uint8_t { kI32, kI64, kU64, kText, kBool, kTexts, kI32s, kI64s };
enum class Need : uint8_t { kRequired, kOptional, kList };

struct ParamRow {
  std::string_view wire;
  Place place = Place::kQuery;
  Kind kind = Kind::kText;
  Need need = Need::kOptional;
};

enum class BodyKind : uint8_t {
  kNone,
  kModel,      // a model record; an absent one is sent as an empty record
  kModelList,  // a list of model records, sent as given (absent: null)
  kBool,       // a bare true/false, always sent (absent: false)
  kI64Array,   // a JSON array of int64 (absent: null)
  kOutside,    // a JSON value from outside the models, sent as given
};

struct ResponseRow {
  int status = 200;
  Payload::Kind payload = Payload::Kind::kNone;
  std::string_view model;  // kModel, kModelList
  bool error = false;      // a declared error (404): returned as the error
};

struct OpRow {
  std::string_view tag;
  std::string_view id;      // as the API writes it: "GetAlertById"
  std::string_view method;  // the method's name: "GetAlertByID"
  std::string_view http;    // "GET"
  std::string_view path;    // "/public/alerts/{id}"
  std::vector<ParamRow> params;
  BodyKind body = BodyKind::kNone;
  std::string_view body_model;
  std::vector<ResponseRow> responses;
  std::string_view default_model = "RequestError";
};

// Row helpers, so that tables read like the tag tables.
inline ParamRow PathParam(std::string_view wire, Kind kind) { return {wire, Place::kPath, kind, Need::kRequired}; }
inline ParamRow Opt(std::string_view wire, Kind kind) { return {wire, Place::kQuery, kind, Need::kOptional}; }
inline ParamRow Req(std::string_view wire, Kind kind) { return {wire, Place::kQuery, kind, Need::kRequired}; }
inline ParamRow List(std::string_view wire, Kind kind) { return {wire, Place::kQuery, kind, Need::kList}; }
inline ResponseRow Ok(std::string_view model) { return {200, Payload::Kind::kModel, model}; }
inline ResponseRow OkList(std::string_view model) { return {200, Payload::Kind::kModelList, model}; }
inline ResponseRow OkNone() { return {200, Payload::Kind::kNone, {}}; }
// A 200 whose body reaches the caller as bytes (a file, a key); its text is
// the no-payload form.
inline ResponseRow OkBytes() { return {200, Payload::Kind::kBytes, {}}; }
inline ResponseRow Created(std::string_view model) { return {201, Payload::Kind::kModel, model}; }
inline ResponseRow CreatedList(std::string_view model) { return {201, Payload::Kind::kModelList, model}; }
inline ResponseRow AcceptedNone() { return {202, Payload::Kind::kNone, {}}; }
inline ResponseRow NoContent() { return {204, Payload::Kind::kNone, {}}; }
inline ResponseRow NotFoundError() { return {404, Payload::Kind::kNone, {}, true}; }

// "OK", "Created", "Accepted", "NoContent", "NotFound".
std::string_view Suffix(int status);
// "GetAlertById" -> "GetAlertByID" ("Id" standing as a word).
std::string MethodName(std::string_view id);
// A row's consistency: kinds fit places, models exist, texts are named.
Result<void> CheckRow(const OpRow& row);

// A body value: unset, a record, records, a bool, int64s, or outside JSON.
struct OutsideJson {
  std::string json;
};
using Body = std::variant<std::monostate, models::Record, std::vector<models::Record>, bool,
                          std::vector<int64_t>, OutsideJson>;
using Value = std::variant<int64_t, uint64_t, bool, std::string, std::vector<std::string>,
                           std::vector<int64_t>>;

// The parameter record of every operation: values by wire name, the body
// and the time-out. The writer may store the empty body it sent.
class Params {
 public:
  Params() = default;

  Params& With(std::string_view wire, Value v);
  Params& WithBody(Body b);
  Params& WithID(int64_t id) { return With("id", id); }
  Params& WithIP(int64_t ip) { return With("ip", ip); }
  Params& WithName(std::string name) { return With("name", std::move(name)); }
  Params& WithDeleteSnapshots(bool v) { return WithBody(v); }
  Params& WithIds(std::vector<int64_t> ids) { return With("ids", std::move(ids)); }
  Params& WithTimeout(std::chrono::nanoseconds t) {
    timeout_ = t;
    return *this;
  }

  const Value* Get(std::string_view wire) const;
  const Body& body() const { return body_; }
  Body& body() { return body_; }
  std::chrono::nanoseconds timeout() const { return timeout_; }

  // The writer: time-out, body, path, then the query (the request sorts
  // it). The first failure ends it.
  Result<void> WriteToRequest(const OpRow& row, Request* request);

 private:
  std::map<std::string, Value, std::less<>> values_;
  Body body_;
  std::chrono::nanoseconds timeout_ = kDefaultTimeout;
};

// Success, declared error or default record of one call.
class ResponseRecord {
 public:
  ResponseRecord(const OpRow& row, const ResponseRow* declared, int status)
      : row_(&row), declared_(declared), status_(status) {}

  const OpRow& row() const { return *row_; }
  // Null for the default record.
  const ResponseRow* declared() const { return declared_; }
  bool is_default() const { return declared_ == nullptr; }
  // "OK", ..., or "Default".
  std::string_view suffix() const;
  // Received status (the declared one for declared records).
  int64_t Code() const { return status_; }
  const Payload& payload() const { return payload_; }
  Payload& payload() { return payload_; }
  // The record's text: declared code in success texts, received in default.
  std::string Error() const;

 private:
  const OpRow* row_;
  const ResponseRow* declared_;
  int status_;
  Payload payload_;
};

// The reader of one row: declared codes in table order, then the default.
Reply ReadResponse(const OpRow& row, const Response& response, const Consumer& consumer);

// A tag client: the shared transport and formats registry.
class TagClient {
 public:
  TagClient(std::shared_ptr<Transport> transport, std::shared_ptr<const models::Formats> formats)
      : transport_(std::move(transport)), formats_(std::move(formats)) {}
  void SetTransport(std::shared_ptr<Transport> t) { transport_ = std::move(t); }
  const std::shared_ptr<Transport>& transport() const { return transport_; }
  const std::shared_ptr<const models::Formats>& formats() const { return formats_; }

  // Runs any row; without a parameter record a fresh one (30 s) is used.
  Reply Call(const OpRow& row, Params* params = nullptr) const;

 private:
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<const models::Formats> formats_;
};

// The description handed to the transport for one row.
Operation Describe(const OpRow& row, Params* params);

// A row of `rows` by its identifier; fails hard on a name no row has (the
// thin wrappers name their rows).
const OpRow& RowById(std::span<const OpRow> rows, std::string_view id);

}  // namespace velantra::qa::rest
