// What the management service expects on the wire, per operation: method,
// path pattern, query names with their kinds, body kind and declared
// statuses. Rows are written as compact text (one line per operation, see
// WireRowText) and parsed once into WireRow; a WireTable joins the row sets
// of several clients so one stand-in serves them all.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velantra::qa::swagger::testing {

enum class WireKind : uint8_t { kText, kBool, kI32, kI64, kU64 };
enum class WirePlace : uint8_t { kPath, kQuery };
// kRequired: a plain value (an integer always travels; an empty text
// stays out). kList: comma-joined elements of the kind.
enum class WirePresence : uint8_t { kOptional, kRequired, kList };

struct WireParam {
  std::string name;  // wire name
  WirePlace place = WirePlace::kQuery;
  WireKind kind = WireKind::kText;
  WirePresence presence = WirePresence::kOptional;
  bool operator==(const WireParam&) const = default;
};

enum class WireBody : uint8_t {
  kNone,
  kModel,      // a JSON object of `body_model`
  kModelList,  // a JSON array of `body_model` objects, or null
  kBool,       // bare true or false
  kI64Array,   // a JSON array of integers, or null
  kRecord,     // a JSON object from outside the models
};

enum class WirePayload : uint8_t {
  kNone,
  kModel,
  kModelList,
  kTextList,
  kAny,
};

struct WireStatus {
  int code = 200;
  WirePayload payload = WirePayload::kNone;
  std::string model;
  bool error = false;  // a declared status that is not success (404)
  bool operator==(const WireStatus&) const = default;
};

struct WireRow {
  std::string tag;
  std::string id;  // as the API writes it ("GetAlertById")
  std::string method;
  std::string path;  // pattern below the base path, "{name}" placeholders
  std::vector<WireParam> params;  // path parameters first, then query, as written
  WireBody body = WireBody::kNone;
  std::string body_model;
  std::vector<WireStatus> statuses;  // in table order

  const WireParam* Param(std::string_view name) const;
  const WireStatus* Status(int code) const;
};

// One operation as written in a table:
//   params: "{id}:i64" (path), "maxAlerts:i32" (required query),
//           "domain:text?" (optional query), "sids:text[]" (list);
//           kinds text, bool, i32, i64, u64; separated by blanks.
//   body: "" none, "Model", "[Model]", "bool", "[i64]", "record:Name".
//   statuses: "201:Model", "200:[Model]", "200:[text]", "200:any", "204",
//             "404!" (declared, not success); separated by blanks.
struct WireRowText {
  std::string_view tag;
  std::string_view id;
  std::string_view method;
  std::string_view path;
  std::string_view params;
  std::string_view body;
  std::string_view statuses;
};

// Parses one row; false with `error` set when the text is not understood.
bool ParseWireRow(const WireRowText& text, WireRow* row, std::string* error);

// A row in the written form again, parameters in a fixed order (path ones,
// then query ones by name): two tables written apart compare as text.
struct WireRowStrings {
  std::string tag, id, method, path, params, body, statuses;
  WireRowText View() const { return {tag, id, method, path, params, body, statuses}; }
  bool operator==(const WireRowStrings&) const = default;
};
WireRowStrings FormatWireRow(const WireRow& row);

// The 117 operations of the administration, backup-job and backup-source
// tags of the management client.
std::span<const WireRowText> AdministrationWireRows();

class WireTable {
 public:
  // Dies on a row it cannot parse or an operation given twice: tables are
  // constants of the build.
  explicit WireTable(std::vector<std::span<const WireRowText>> sets);

  const std::vector<WireRow>& rows() const { return rows_; }
  const WireRow* Find(std::string_view id) const;

 private:
  std::vector<WireRow> rows_;
  std::map<std::string, size_t, std::less<>> by_id_;
};

// The table of every row set the stand-in serves by default.
const WireTable& DefaultWireTable();

std::string_view KindName(WireKind kind);

}  // namespace velantra::qa::swagger::testing
