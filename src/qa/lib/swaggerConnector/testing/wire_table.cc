/*
 * Converts between compact text rows and structured operation rows, and holds the parsed rows in a
 * table searched by id. ParseWireRow reads the parameter, body and status texts word by word and
 * cross-checks the parameters against the path pattern. FormatWireRow goes the other way and puts
 * the parameters in a fixed order. The table's constructor ends the process on a bad or repeated
 * row, so code that gets a table can rely on the rules ParseWireRow enforces.
 */
#include "qa/lib/swaggerConnector/testing/wire_table.h"

#include <algorithm>
#include <charconv>

#include <glog/logging.h>

namespace velantra::qa::swagger::testing {

namespace {

// Runs of blanks count as one separator and no empty word comes out, so an empty text gives an
// empty list. Just the space separates; a tab would become part of a word.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    at = end;
  }
  return out;
}

// These words must stay the same as those of KindName, or a formatted row would no longer parse.
bool ParseKind(std::string_view word, WireKind* kind) {
  if (word == "text") *kind = WireKind::kText;
  else if (word == "bool") *kind = WireKind::kBool;
  else if (word == "i32") *kind = WireKind::kI32;
  else if (word == "i64") *kind = WireKind::kI64;
  else if (word == "u64") *kind = WireKind::kU64;
  else return false;
  return true;
}

// Reads "{id}:i64" as a path parameter, "ids:i64[]" as a list and "max:i32?" as optional. The
// query forms do not set `place`, so `p` must come in freshly constructed.
bool ParseParam(std::string_view word, WireParam* p, std::string* error) {
  // The last colon separates the kind, so a name may hold colons itself: "a:b:i32" is the name
  // "a:b" with kind i32.
  const size_t colon = word.rfind(':');
  if (colon == std::string_view::npos) {
    *error = "parameter \"" + std::string(word) + "\" has no kind";
    return false;
  }
  std::string_view name = word.substr(0, colon);
  std::string_view kind = word.substr(colon + 1);
  if (name.size() > 2 && name.front() == '{' && name.back() == '}') {
    p->place = WirePlace::kPath;
    p->presence = WirePresence::kRequired;
    name = name.substr(1, name.size() - 2);
  } else if (kind.ends_with("[]")) {
    // One suffix is removed at most, so "i64[]?" leaves "i64[]", which ParseKind refuses. A path
    // parameter gets no suffix handling, so "{id}:i64?" fails the same way.
    p->presence = WirePresence::kList;
    kind.remove_suffix(2);
  } else if (kind.ends_with("?")) {
    p->presence = WirePresence::kOptional;
    kind.remove_suffix(1);
  } else {
    p->presence = WirePresence::kRequired;
  }
  p->name = std::string(name);
  if (name.empty() || !ParseKind(kind, &p->kind) ||
      (p->presence == WirePresence::kList && p->kind == WireKind::kBool) ||
      (p->place == WirePlace::kPath && p->kind == WireKind::kBool)) {
    *error = "parameter \"" + std::string(word) + "\" not understood";
    return false;
  }
  return true;
}

// Reads "200:[Item]" as code 200 with a list of Item, and "404!" as an error without payload. The
// error flag and model are set but not cleared, so `s` must be fresh.
bool ParseStatus(std::string_view word, WireStatus* s, std::string* error) {
  std::string_view code = word;
  std::string_view payload;
  if (const size_t colon = word.find(':'); colon != std::string_view::npos) {
    code = word.substr(0, colon);
    payload = word.substr(colon + 1);
  }
  // The mark belongs to the code, before any colon, and must go before from_chars, which has to
  // consume the rest of the code completely.
  if (code.ends_with("!")) {
    s->error = true;
    code.remove_suffix(1);
  }
  const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), s->code);
  if (ec != std::errc() || end != code.data() + code.size() || s->code < 100 || s->code > 599 ||
      (s->error && !payload.empty())) {
    *error = "status \"" + std::string(word) + "\" not understood";
    return false;
  }
  // The fixed words are tested before the general forms; otherwise "[text]" would be taken as a
  // list of a model named text. "200:" means the same as "200".
  if (payload.empty()) {
    s->payload = WirePayload::kNone;
  } else if (payload == "any") {
    s->payload = WirePayload::kAny;
  } else if (payload == "[text]") {
    s->payload = WirePayload::kTextList;
  } else if (payload.size() > 2 && payload.front() == '[' && payload.back() == ']') {
    s->payload = WirePayload::kModelList;
    s->model = std::string(payload.substr(1, payload.size() - 2));
  } else {
    s->payload = WirePayload::kModel;
    s->model = std::string(payload);
  }
  return true;
}

}  // namespace

// The pointer leads into `params` and is good until that vector changes. Names are unique whatever
// their place, because ParseWireRow refuses a repeated one.
const WireParam* WireRow::Param(std::string_view name) const {
  for (const auto& p : params) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

const WireStatus* WireRow::Status(int code) const {
  for (const auto& s : statuses) {
    if (s.code == code) return &s;
  }
  return nullptr;
}

// Stops at the first error and puts the row's id before the message. After a false result `row`
// may be partly filled and must not be used.
bool ParseWireRow(const WireRowText& text, WireRow* row, std::string* error) {
  *row = WireRow{};
  row->tag = std::string(text.tag);
  row->id = std::string(text.id);
  row->method = std::string(text.method);
  row->path = std::string(text.path);
  const std::string where = std::string(text.id) + ": ";
  if (row->id.empty() || row->path.empty() || row->path[0] != '/' ||
      (row->method != "GET" && row->method != "POST" && row->method != "PUT" &&
       row->method != "DELETE" && row->method != "PATCH")) {
    *error = where + "bad method or path";
    return false;
  }
  for (std::string_view word : Words(text.params)) {
    WireParam p;
    if (!ParseParam(word, &p, error)) {
      *error = where + *error;
      return false;
    }
    if (row->Param(p.name)) {
      *error = where + "parameter " + p.name + " given twice";
      return false;
    }
    // The braces are part of the search, so a parameter "id" is not found inside "{userid}". The
    // test works both ways: a path parameter must be in the pattern, and a query parameter must
    // not.
    const bool in_pattern = row->path.find("{" + p.name + "}") != std::string::npos;
    if (in_pattern != (p.place == WirePlace::kPath)) {
      *error = where + "path parameter " + p.name + " and pattern disagree";
      return false;
    }
    row->params.push_back(std::move(p));
  }
  // Every placeholder of the pattern needs its parameter.
  for (size_t open = row->path.find('{'); open != std::string::npos;
       open = row->path.find('{', open + 1)) {
    const size_t close = row->path.find('}', open);
    if (close == std::string::npos || !row->Param(row->path.substr(open + 1, close - open - 1))) {
      *error = where + "placeholder without parameter";
      return false;
    }
  }
  // The order matters: "bool" and "[i64]" would otherwise fall to the model forms below, and a
  // record would be taken for a model with the prefix in its name.
  const std::string_view body = text.body;
  if (body.empty()) {
    row->body = WireBody::kNone;
  } else if (body == "bool") {
    row->body = WireBody::kBool;
  } else if (body == "[i64]") {
    row->body = WireBody::kI64Array;
  } else if (body.starts_with("record:")) {
    row->body = WireBody::kRecord;
    // 7 is the length of "record:".
    row->body_model = std::string(body.substr(7));
  } else if (body.size() > 2 && body.front() == '[' && body.back() == ']') {
    row->body = WireBody::kModelList;
    row->body_model = std::string(body.substr(1, body.size() - 2));
  } else {
    row->body = WireBody::kModel;
    row->body_model = std::string(body);
  }
  for (std::string_view word : Words(text.statuses)) {
    WireStatus s;
    if (!ParseStatus(word, &s, error)) {
      *error = where + *error;
      return false;
    }
    if (row->Status(s.code)) {
      *error = where + "status given twice";
      return false;
    }
    row->statuses.push_back(std::move(s));
  }
  // A row must name at least one status.
  if (row->statuses.empty()) {
    *error = where + "no status";
    return false;
  }
  return true;
}

// Gives rows that differ just in the order of their query parameters the same text. Statuses keep
// the order of the row.
WireRowStrings FormatWireRow(const WireRow& row) {
  WireRowStrings out{row.tag, row.id, row.method, row.path, "", "", ""};
  std::vector<const WireParam*> params;
  for (const auto& p : row.params) params.push_back(&p);
  // Path parameters come first and compare as equal among themselves, so the stable sort keeps
  // their given order; query parameters follow by name. "b:text {id}:i64 a:i32?" becomes "{id}:i64
  // a:i32? b:text".
  std::stable_sort(params.begin(), params.end(), [](const WireParam* a, const WireParam* b) {
    if (a->place != b->place) return a->place == WirePlace::kPath;
    return a->place == WirePlace::kQuery && a->name < b->name;
  });
  for (const WireParam* p : params) {
    if (!out.params.empty()) out.params += " ";
    const std::string kind(KindName(p->kind));
    if (p->place == WirePlace::kPath) {
      out.params += "{" + p->name + "}:" + kind;
    } else {
      out.params += p->name + ":" + kind +
                    (p->presence == WirePresence::kList       ? "[]"
                     : p->presence == WirePresence::kOptional ? "?"
                                                              : "");
    }
  }
  switch (row.body) {
    case WireBody::kNone: break;
    case WireBody::kModel: out.body = row.body_model; break;
    case WireBody::kModelList: out.body = "[" + row.body_model + "]"; break;
    case WireBody::kBool: out.body = "bool"; break;
    case WireBody::kI64Array: out.body = "[i64]"; break;
    case WireBody::kRecord: out.body = "record:" + row.body_model; break;
  }
  for (const WireStatus& s : row.statuses) {
    if (!out.statuses.empty()) out.statuses += " ";
    out.statuses += std::to_string(s.code) + (s.error ? "!" : "");
    switch (s.payload) {
      case WirePayload::kNone: break;
      case WirePayload::kModel: out.statuses += ":" + s.model; break;
      case WirePayload::kModelList: out.statuses += ":[" + s.model + "]"; break;
      case WirePayload::kTextList: out.statuses += ":[text]"; break;
      case WirePayload::kAny: out.statuses += ":any"; break;
    }
  }
  return out;
}

WireTable::WireTable(std::vector<std::span<const WireRowText>> sets) {
  for (const auto& set : sets) {
    for (const auto& text : set) {
      WireRow row;
      std::string error;
      // CHECK evaluates its condition in release builds too, so the parsing may stand inside it.
      CHECK(ParseWireRow(text, &row, &error)) << error;
      // The size before push_back is the index the row is about to get. This has to come before
      // the move, which may empty row.id. Indexes stay right when the vector grows, where pointers
      // would not.
      CHECK(by_id_.emplace(row.id, rows_.size()).second) << row.id << " given twice";
      rows_.push_back(std::move(row));
    }
  }
}

// Gives nullptr for an unknown id. The pointer leads into the table and must not outlive it.
const WireRow* WireTable::Find(std::string_view id) const {
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &rows_[it->second];
}

const WireTable& DefaultWireTable() {
  // Built on the first call, which the language makes thread-safe, and never deleted, so
  // references stay good during shutdown.
  static const WireTable* table = new WireTable({AdministrationWireRows()});
  return *table;
}

std::string_view KindName(WireKind kind) {
  switch (kind) {
    case WireKind::kText: return "text";
    case WireKind::kBool: return "bool";
    case WireKind::kI32: return "i32";
    case WireKind::kI64: return "i64";
    case WireKind::kU64: return "u64";
  }
  // Reached just for a value outside the enumerators; ParseKind does not accept this word.
  return "?";
}

}  // namespace velantra::qa::swagger::testing
