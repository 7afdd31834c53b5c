/*
 * Records client operations, turns them into report text and JSON lines, and reads them back. An
 * op built by a factory gets its id and invoke time in Invoke and its result in Complete, and
 * leaves the recorder as a copy through Snapshot. WriteHistoryFile and ReadHistoryFile then carry
 * it through OpToJson and OpFromJson. Writer and reader share the name functions, and the writer
 * leaves out fields that the reader's defaults restore, so a change on one side needs its match on
 * the other. The recorder's mutex guards the op list, where an op's id is also its index.
 */
#include "tolvane/qa/history/history.h"

#include <json/json.h>
#include <time.h>

#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "open_util/base/string_util.h"

namespace velantra::tolvane::qa {

int64_t MonotonicNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds are widened to 64 bits before the multiplication: 3 s and 5 ns give 3,000,000,005,
  // which no 32-bit int can hold.
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// These names are the "kind" values of the JSON lines as well as report text, so renaming one
// makes files already written unreadable. ParseName compares against them, so they must stay
// distinct.
const char* OpKindName(OpKind kind) {
  switch (kind) {
    case OpKind::kRead: return "read";
    case OpKind::kCas: return "cas";
    case OpKind::kUpdate: return "update";
    case OpKind::kDelete: return "delete";
    case OpKind::kIncrement: return "increment";
    case OpKind::kAcquire: return "acquire";
    case OpKind::kRelease: return "release";
  }
  return "?";
}

const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kOk: return "ok";
    case Verdict::kViolation: return "violation";
    case Verdict::kUnknown: return "unknown";
  }
  return "?";
}

namespace {

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kOk: return "ok";
    case Outcome::kFail: return "fail";
    case Outcome::kUnknown: return "unknown";
  }
  return "?";
}

const char* ErrorName(OpError e) {
  switch (e) {
    case OpError::kNone: return "none";
    case OpError::kStale: return "stale";
    case OpError::kNotFound: return "not_found";
    case OpError::kOther: return "other";
  }
  return "?";
}

// Decides between text and hex for both JSON and reports. Tab, newline and bytes from 0x7f up
// count as unprintable, and one such byte sends the whole string to hex.
bool Printable(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

void PutBytes(Json::Value* obj, const char* name, const std::string& s) {
  if (Printable(s)) {
    (*obj)[name] = s;
  } else {
    (*obj)[std::string(name) + "_hex"] = HexString(s);
  }
}

// Absent: false with *found false. Malformed: false with an error.
bool GetBytes(const Json::Value& obj, const char* name, std::optional<std::string>* out, std::string* error) {
  std::string hex_name = std::string(name) + "_hex";
  // The plain name wins if a line carries both forms; the hex one is then not looked at.
  if (obj.isMember(name)) {
    if (!obj[name].isString()) {
      *error = std::string("field ") + name + " is not a string";
      return false;
    }
    *out = obj[name].asString();
  } else if (obj.isMember(hex_name)) {
    // Decoded into a local first, so *out keeps its old content when the hex is bad.
    std::string bytes;
    if (!obj[hex_name].isString() || !HexToBinary(obj[hex_name].asString(), &bytes)) {
      *error = "field " + hex_name + " is not hex";
      return false;
    }
    *out = std::move(bytes);
  } else {
    // An absent field succeeds with *out empty, so callers test the optional and not the return
    // value. OpFromJson then insists on a key but accepts a missing value or result_value.
    out->reset();
  }
  return true;
}

// Walks the enum from first to last comparing names, so the enumerators must be contiguous.
// "update" fails against read (0) and cas (1) and matches at 2. A kind added after kRelease is not
// found until the call in OpFromJson names it as the last.
template <typename E>
bool ParseName(const std::string& s, E first, E last, const char* (*name)(E), E* out) {
  for (int i = static_cast<int>(first); i <= static_cast<int>(last); ++i) {
    E e = static_cast<E>(i);
    if (s == name(e)) {
      *out = e;
      return true;
    }
  }
  return false;
}

bool GetInt(const Json::Value& obj, const char* name, int64_t* out, std::string* error) {
  // An absent field succeeds and leaves *out alone, so the defaults set in OpFromJson stand.
  if (!obj.isMember(name)) return true;
  const Json::Value& v = obj[name];
  if (!v.isInt64() && !v.isUInt64()) {
    *error = std::string("field ") + name + " is not an integer";
    return false;
  }
  *out = v.isInt64() ? v.asInt64() : static_cast<int64_t>(v.asUInt64());
  return true;
}

}  // namespace

std::string ShowBytes(const std::string& s) {
  std::string body = Printable(s) ? "\"" + s + "\"" : "0x" + HexString(s);
  // The limit counts the quotes or the 0x prefix: 38 printable characters fit exactly, while 39
  // make 41 and are cut to 37 plus the dots, losing the closing quote.
  if (body.size() > 40) body = body.substr(0, 37) + "...";
  return body;
}

// The factories set just the fields their kind uses. The rest keep the defaults of Op, among them
// invoke_ns 0, which makes Invoke read the clock.
Op Op::Read(int64_t client, std::string key) {
  return {.client = client, .kind = OpKind::kRead, .key = std::move(key)};
}
Op Op::Cas(int64_t client, std::string key, int64_t expected, std::string value) {
  return {.client = client, .kind = OpKind::kCas, .key = std::move(key), .value = std::move(value),
          .expected_version = expected};
}
Op Op::Update(int64_t client, std::string key, std::string value) {
  return {.client = client, .kind = OpKind::kUpdate, .key = std::move(key), .value = std::move(value)};
}
Op Op::Delete(int64_t client, std::string key, int64_t expected) {
  return {.client = client, .kind = OpKind::kDelete, .key = std::move(key), .expected_version = expected};
}
Op Op::Increment(int64_t client, std::string key, int64_t delta) {
  return {.client = client, .kind = OpKind::kIncrement, .key = std::move(key), .delta = delta};
}
// The lock name goes into `key`; IsLockOp(), which looks at the kind, is what tells a lock from a
// key of the same name.
Op Op::Acquire(int64_t client, std::string lock, bool exclusive) {
  return {.client = client, .kind = OpKind::kAcquire, .key = std::move(lock), .exclusive = exclusive};
}
Op Op::Release(int64_t client, std::string lock) {
  return {.client = client, .kind = OpKind::kRelease, .key = std::move(lock)};
}

// A read comes out as: #3 client 2 read "k" [40, 50] -> ok version 0 value "a". An op without
// completion ends in [40, -] -> unknown.
std::string Op::ToString() const {
  std::ostringstream s;
  s << "#" << id << " client " << client << " " << OpKindName(kind);
  if (kind == OpKind::kAcquire) s << (exclusive ? " exclusive" : " shared");
  s << " " << ShowBytes(key);
  switch (kind) {
    case OpKind::kCas: s << " at " << expected_version << " := " << ShowBytes(value); break;
    case OpKind::kUpdate: s << " := " << ShowBytes(value); break;
    case OpKind::kDelete:
      if (expected_version == kAnyVersion) {
        s << " at any";
      } else {
        s << " at " << expected_version;
      }
      break;
    case OpKind::kIncrement: s << " by " << delta; break;
    default: break;
  }
  s << " [" << invoke_ns << ", ";
  if (complete_ns == kNoTime) {
    s << "-";
  } else {
    s << complete_ns;
  }
  s << "] -> " << OutcomeName(result.outcome);
  if (result.outcome == Outcome::kFail) s << " " << ErrorName(result.error);
  // Counter and sequencer have no "not told" value, only a default of 0, so they are printed for
  // an ok op of the right kind and nothing else. Version has kNoVersion and value is optional, so
  // a failed op can show them too, as a stale CAS does.
  if (result.outcome != Outcome::kUnknown) {
    if (result.version != kNoVersion) s << " version " << result.version;
    if (result.value) s << " value " << ShowBytes(*result.value);
    if (result.outcome == Outcome::kOk && kind == OpKind::kIncrement) s << " counter " << result.counter;
    if (result.outcome == Outcome::kOk && kind == OpKind::kAcquire) s << " sequencer " << result.sequencer;
  }
  return s.str();
}

uint64_t HistoryRecorder::Invoke(Op op) {
  // Stamped before the lock is taken, so waiting for the mutex cannot make the op look as if it
  // began later than it did. Ids follow the order in which callers get the lock, so two racing ops
  // may have ids and times in opposite order.
  if (op.invoke_ns == 0) op.invoke_ns = MonotonicNowNs();
  // Whatever completion the caller's op carried is dropped, so an op copied from an old history
  // starts out unknown.
  op.complete_ns = kNoTime;
  op.result = OpResult{};
  std::lock_guard<std::mutex> lock(mu_);
  op.id = ops_.size();
  ops_.push_back(std::move(op));
  return ops_.back().id;
}

void HistoryRecorder::Complete(uint64_t id, OpResult result, int64_t complete_ns) {
  if (complete_ns == 0) complete_ns = MonotonicNowNs();
  // Leaving the op untouched keeps complete_ns at kNoTime, the pairing with kUnknown that
  // OpFromJson insists on.
  if (result.outcome == Outcome::kUnknown) return;
  std::lock_guard<std::mutex> lock(mu_);
  // An id that Invoke never gave out is ignored. The lookup by index holds because ops are
  // appended and never erased; a second Complete for one id replaces the first.
  if (id >= ops_.size()) return;
  Op& op = ops_[id];
  op.complete_ns = complete_ns;
  op.result = std::move(result);
}

History HistoryRecorder::Snapshot() const {
  // The whole list is copied under the lock, so recording threads wait for the length of the copy.
  std::lock_guard<std::mutex> lock(mu_);
  return History(ops_.begin(), ops_.end());
}

size_t HistoryRecorder::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ops_.size();
}

std::string OpToJson(const Op& op) {
  Json::Value o(Json::objectValue);
  o["id"] = Json::UInt64(op.id);
  o["client"] = Json::Int64(op.client);
  o["invoke_ns"] = Json::Int64(op.invoke_ns);
  // Absence of the field stands for kNoTime; the reader starts from that default.
  if (op.complete_ns != kNoTime) o["complete_ns"] = Json::Int64(op.complete_ns);
  o["kind"] = OpKindName(op.kind);
  PutBytes(&o, "key", op.key);
  switch (op.kind) {
    case OpKind::kCas:
      o["expected_version"] = Json::Int64(op.expected_version);
      PutBytes(&o, "value", op.value);
      break;
    case OpKind::kUpdate: PutBytes(&o, "value", op.value); break;
    case OpKind::kDelete:
      // An unconditional delete is written without the field, and OpFromJson puts kAnyVersion back
      // for a delete that lacks it.
      if (op.expected_version != kAnyVersion) o["expected_version"] = Json::Int64(op.expected_version);
      break;
    case OpKind::kIncrement: o["delta"] = Json::Int64(op.delta); break;
    case OpKind::kAcquire: o["exclusive"] = op.exclusive; break;
    default: break;
  }
  const OpResult& r = op.result;
  o["outcome"] = OutcomeName(r.outcome);
  if (r.outcome == Outcome::kFail) o["error"] = ErrorName(r.error);
  if (r.outcome != Outcome::kUnknown) {
    if (r.version != kNoVersion) o["version"] = Json::Int64(r.version);
    // Named apart from "value" because a stale CAS can carry both the data it tried to write and
    // the data the server held.
    if (r.value) PutBytes(&o, "result_value", *r.value);
    if (r.outcome == Outcome::kOk && op.kind == OpKind::kIncrement) o["counter"] = Json::Int64(r.counter);
    if (r.outcome == Outcome::kOk && op.kind == OpKind::kAcquire) o["sequencer"] = Json::Int64(r.sequencer);
  }
  Json::StreamWriterBuilder builder;
  // Empty indentation keeps the object on one line, which ReadHistory needs since it parses line
  // by line.
  builder["indentation"] = "";
  return Json::writeString(builder, o);
}

bool OpFromJson(const std::string& line, Op* op, std::string* error) {
  Json::Value o;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string parse_error;
  if (!reader->parse(line.data(), line.data() + line.size(), &o, &parse_error)) {
    *error = "not JSON: " + parse_error;
    return false;
  }
  if (!o.isObject()) {
    *error = "not a JSON object";
    return false;
  }
  *op = Op{};
  if (!o.isMember("kind") || !o["kind"].isString() ||
      !ParseName(o["kind"].asString(), OpKind::kRead, OpKind::kRelease, &OpKindName, &op->kind)) {
    *error = "missing or unknown kind";
    return false;
  }
  int64_t id = 0;
  // Must follow the parse of the kind and precede GetInt, which keeps this default when the field
  // is absent.
  op->expected_version = op->kind == OpKind::kDelete ? kAnyVersion : -1;
  // The chain stops at the first bad field, whose message is the one left in *error.
  if (!GetInt(o, "id", &id, error) || !GetInt(o, "client", &op->client, error) ||
      !GetInt(o, "invoke_ns", &op->invoke_ns, error) || !GetInt(o, "complete_ns", &op->complete_ns, error) ||
      !GetInt(o, "expected_version", &op->expected_version, error) || !GetInt(o, "delta", &op->delta, error) ||
      !GetInt(o, "version", &op->result.version, error) || !GetInt(o, "counter", &op->result.counter, error) ||
      !GetInt(o, "sequencer", &op->result.sequencer, error)) {
    return false;
  }
  // Ids past the signed range survive: GetInt wraps them to a negative number and this cast wraps
  // them back.
  op->id = static_cast<uint64_t>(id);
  std::optional<std::string> bytes;
  if (!GetBytes(o, "key", &bytes, error)) return false;
  if (!bytes) {
    *error = "missing key";
    return false;
  }
  op->key = std::move(*bytes);
  if (!GetBytes(o, "value", &bytes, error)) return false;
  if (bytes) op->value = std::move(*bytes);
  if (!GetBytes(o, "result_value", &op->result.value, error)) return false;
  if (o.isMember("exclusive")) {
    if (!o["exclusive"].isBool()) {
      *error = "field exclusive is not a bool";
      return false;
    }
    op->exclusive = o["exclusive"].asBool();
  }
  if (!o.isMember("outcome") || !o["outcome"].isString() ||
      !ParseName(o["outcome"].asString(), Outcome::kOk, Outcome::kUnknown, &OutcomeName, &op->result.outcome)) {
    *error = "missing or unknown outcome";
    return false;
  }
  if (o.isMember("error") &&
      (!o["error"].isString() ||
       !ParseName(o["error"].asString(), OpError::kNone, OpError::kOther, &ErrorName, &op->result.error))) {
    *error = "unknown error";
    return false;
  }
  // Both sides must agree. An ok op without complete_ns gives false against true and is refused,
  // as is an unknown op that has a completion time.
  if ((op->result.outcome == Outcome::kUnknown) != (op->complete_ns == kNoTime)) {
    *error = "an op has a completion time exactly when its outcome is known";
    return false;
  }
  // Equal times pass, since the clock may return one value twice.
  if (op->complete_ns != kNoTime && op->complete_ns < op->invoke_ns) {
    *error = "completed before it was invoked";
    return false;
  }
  return true;
}

void WriteHistory(std::ostream& out, const History& history) {
  for (const Op& op : history) out << OpToJson(op) << '\n';
}

// Ids are kept as the file has them. After a failure *history holds the ops of the lines before
// the bad one.
bool ReadHistory(std::istream& in, History* history, std::string* error) {
  history->clear();
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    // Counted before blank lines are skipped, so the number in an error is the line's place in the
    // file.
    ++line_no;
    if (line.empty()) continue;
    Op op;
    std::string op_error;
    if (!OpFromJson(line, &op, &op_error)) {
      *error = "line " + std::to_string(line_no) + ": " + op_error;
      return false;
    }
    history->push_back(std::move(op));
  }
  return true;
}

bool WriteHistoryFile(const std::string& path, const History& history, std::string* error) {
  std::ofstream out(path, std::ios::trunc);
  if (!out) {
    *error = "cannot open " + path + " for writing";
    return false;
  }
  WriteHistory(out, history);
  // The stream buffers, so a full disk may show up only here. Without the flush it would surface
  // in the destructor, after the result had been returned.
  out.flush();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool ReadHistoryFile(const std::string& path, History* history, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  return ReadHistory(in, history, error);
}

std::string CheckReport::ToString() const {
  std::ostringstream s;
  s << VerdictName(verdict);
  for (const Finding& f : findings) {
    s << "\n" << f.check;
    if (!f.partition.empty()) s << " (" << f.partition << ")";
    s << ": " << f.text;
  }
  return s.str();
}

// Violation outranks unknown, and unknown outranks ok. The enum's numbers don't follow that order
// (kViolation is 1, kUnknown is 2), so taking the larger value would let an exhausted search hide
// a violation.
void CheckReport::Merge(CheckReport other) {
  if (other.verdict == Verdict::kViolation ||
      (other.verdict == Verdict::kUnknown && verdict == Verdict::kOk)) {
    verdict = other.verdict;
  }
  states_explored += other.states_explored;
  for (Finding& f : other.findings) findings.push_back(std::move(f));
}

}  // namespace velantra::tolvane::qa
