/*
 * Parses and writes JSON under strict rules and converts it to and from protobuf messages. Text
 * that becomes a Json::Value here passes through ParseJson, which scans the tokens before
 * jsoncpp's reader sees them. WriteFile builds new content in a temporary file beside the target
 * and renames it into place, after removing leftovers of interrupted writes. JSON reaches a
 * message by way of protobuf's binary form, with a type resolver that matches the message's
 * descriptor pool; the array variant repeats this per element. The only state kept between calls
 * is the resolver created on first use.
 */
#include "util/base/json_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <boost/algorithm/string/trim.hpp>
#include <glog/logging.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include "open_util/base/string_util.h"

namespace velantra {

namespace pb = google::protobuf;

namespace {

constexpr char kTypeUrlPrefix[] = "type.googleapis.com";

// Temporary files are <target>.tmp.XXXXXX: a name no user file is likely to
// have, so that the clean-up of leftovers cannot take unrelated data.
constexpr char kTempInfix[] = ".tmp.";

// Built once even when several threads arrive together, then kept for the life of the process;
// callers must not delete it.
pb::util::TypeResolver* GeneratedTypeResolver() {
  static std::once_flag once;
  static pb::util::TypeResolver* resolver = nullptr;
  std::call_once(once, [] {
    resolver = pb::util::NewTypeResolverForDescriptorPool(
        kTypeUrlPrefix, pb::DescriptorPool::generated_pool());
  });
  return resolver;
}

// The prefix must be the one the resolver was created with, or the type is not found. A message
// foo.Bar gives "type.googleapis.com/foo.Bar".
std::string TypeUrl(const pb::Descriptor* descriptor) {
  return std::string(kTypeUrlPrefix) + "/" + descriptor->full_name();
}

// Reads errno at the time of the call, so it has to run before anything else that may overwrite
// errno.
std::string ErrnoText() { return strerror(errno); }

// Writes all of data, resuming after signals and short writes.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // A signal arrived before any byte was written; done is unchanged, so the same bytes are
      // tried again.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A write of 0 bytes sets no errno. Giving up avoids an endless loop, and EIO gives the
      // caller's log line an error to show.
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// "a.json" gives "." and "a.json", "/a.json" gives "/" and "a.json", and "/x/a.json" gives "/x"
// and "a.json". The root case is separate because cutting at slash 0 would leave an empty
// directory name.
void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *name = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

// Best effort: a directory that cannot be opened or a file that cannot be removed does not stop
// the write. WriteFile calls this before mkstemp, so its own temporary file is not among the
// matches.
void RemoveLeftovers(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* entry = readdir(d)) {
    const std::string entry_name = entry->d_name;
    if (!JsonUtil::IsWriteFileLeftover(name, entry_name)) continue;
    const std::string full = dir + "/" + entry_name;
    struct stat st;
    // lstat does not follow symbolic links, so a link with a matching name is left in place, as is
    // a directory.
    if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    LOG(INFO) << " Removing file :" << entry_name;
    if (unlink(full.c_str()) != 0) {
      LOG(ERROR) << entry_name << " remove failed. Error: " << ErrnoText();
    }
  }
  closedir(d);
}

bool SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// The number grammar and the string rule of RFC 8259 (sections 6 and 7),
// which the reader below does not enforce: "-", "+1", "012", "1.", ".5",
// "2.e3" and raw control characters inside strings pass it.
bool IsValidNumber(std::string_view t) {
  // i moves past each part of the grammar in turn: sign, integer, fraction, exponent. The digits
  // helper reports whether it consumed at least one digit.
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  // A leading zero must be the whole integer part. For "012" only the 0 is taken, and the final
  // length check fails with i at 1 of 3.
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// Checks only strings, numbers and stray NUL bytes; brackets, commas, literals and escape
// sequences are left to the reader. In "[1, 02]" the token "02" is cut out and refused by
// IsValidNumber.
bool HasValidTokens(std::string_view text) {
  auto in_number = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' ||
           c == 'e' || c == 'E';
  };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      for (++i;; ++i) {
        // The text ended inside a string. The test is >= because a backslash as the last character
        // moves i two places, past the end.
        if (i >= text.size()) return false;
        const unsigned char s = static_cast<unsigned char>(text[i]);
        if (s < 0x20) return false;
        if (s == '\\') {
          // Skips the escaped character, so that \" does not end the string.
          ++i;
        } else if (s == '"') {
          break;
        }
      }
      ++i;
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
      // Signs and dots also start a token, so "+1" and ".5" reach IsValidNumber and fail there. A
      // letter e does not, which lets the last branch step through true and false.
      const size_t start = i;
      while (i < text.size() && in_number(text[i])) ++i;
      if (!IsValidNumber(text.substr(start, i - start))) return false;
    } else if (c == '\0') {
      // The reader takes a NUL for the end of the text, so whatever follows it would go unnoticed.
      return false;
    } else {
      ++i;
    }
  }
  return true;
}

// Strict RFC 8259 text; `value` is replaced only on success.
bool ParseJson(const std::string& text, Json::Value* value) {
  if (!HasValidTokens(text)) return false;
  // Two library defaults stay in force: a bare value such as 42 is accepted as a document, and of
  // duplicate keys the last one wins.
  Json::CharReaderBuilder builder;
  builder["allowComments"] = false;
  builder["collectComments"] = false;
  builder["allowTrailingCommas"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  builder["allowSpecialFloats"] = false;
  // Refuses text after the first complete value, such as "{} x".
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  Json::Value parsed;
  // The reader throws instead of failing on some input (nesting beyond its
  // stack limit); outside text must not end the process.
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed,
                       &errors)) {
      return false;
    }
  } catch (const Json::Exception& e) {
    VLOG(1) << "Unparsable JSON: " << e.what();
    return false;
  }
  *value = std::move(parsed);
  return true;
}

}  // namespace

// For "a.json" the prefix "a.json.tmp." has 11 characters, so "a.json.tmp.Ab3x9Z" with 17 matches,
// while one character more or less does not. The length is tested first, so the loop looks at
// exactly the six characters mkstemp fills in.
bool JsonUtil::IsWriteFileLeftover(const std::string& target_name,
                                   const std::string& entry) {
  const std::string prefix = target_name + kTempInfix;
  if (entry.size() != prefix.size() + 6 || !HasPrefix(entry, prefix)) {
    return false;
  }
  for (size_t i = prefix.size(); i < entry.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
  }
  return true;
}

bool JsonUtil::ReadFile(const std::string& path, Json::Value* value,
                        bool fatal) {
  std::ifstream in(path, std::ios::binary);
  // This path returns false even with fatal set; only a read error or malformed content can stop
  // the process.
  if (!in.is_open()) return false;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file yields empty text, which is no JSON value, so it counts as malformed.
  if (in.bad() || !ParseJson(text.str(), value)) {
    LOG_IF(FATAL, fatal) << "Unable to read " << path;
    return false;
  }
  return true;
}

bool JsonUtil::WriteFile(const std::string& path, const Json::Value& value) {
  std::ostringstream styled;
  styled << value;
  const std::string text = styled.str();

  std::string dir, name;
  SplitPath(path, &dir, &name);
  struct stat st;
  // A missing directory is not reported here; mkstemp fails on it below and logs the reason.
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    RemoveLeftovers(dir, name);
  }

  // Keeping the temporary file beside the target keeps both on one file system, which rename needs
  // in order to replace the target in one step.
  std::string tmp = path + kTempInfix + "XXXXXX";
  // mkstemp writes the chosen name into tmp itself, so later steps use the real name. It creates
  // the file for its owner only, and rename carries that mode over to the target.
  const int fd = mkstemp(tmp.data());
  if (fd < 0) {
    LOG(ERROR) << "Unable to open file " << tmp << ": " << ErrnoText();
    return false;
  }
  auto fail = [&](const std::string& message, bool close_fd) {
    // Logged before close and unlink, as either could overwrite errno.
    LOG(ERROR) << message << ": " << ErrnoText();
    if (close_fd) close(fd);
    unlink(tmp.c_str());
    return false;
  };
  if (!WriteAll(fd, text)) {
    return fail("Unable to write " + std::to_string(text.size()) +
                    " bytes to " + tmp,
                true);
  }
  // The data must be on disk before the rename; otherwise a crash could leave the target's name on
  // incomplete content.
  if (fdatasync(fd) != 0) return fail("Unable to sync data in file " + tmp, true);
  // close_fd is false from here on, because the descriptor must not be closed a second time.
  if (close(fd) != 0) return fail("Unable to close file " + tmp, false);
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    return fail("Unable to rename " + tmp + " to " + path, false);
  }
  // Without this the old file can come back after a crash.
  if (!SyncDirectory(dir)) {
    // The rename has already happened, so the target holds the new content although the result is
    // false.
    LOG(ERROR) << "Unable to sync directory " << dir << ": " << ErrnoText();
    return false;
  }
  return true;
}

bool JsonUtil::ConvertStringToJSON(const std::string& text,
                                   Json::Value* value) {
  return ParseJson(text, value);
}

std::string JsonUtil::ToCompactString(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  // Trimming cannot touch the spaces of a string value, because its JSON text begins and ends with
  // quotes.
  return boost::algorithm::trim_copy(Json::writeString(builder, value));
}

// Works in two passes, so that a conflict is found before target is touched. Only an existing
// object is protected: {"a": 1} merged with {"a": 2} becomes {"a": 2}, but {"a": {"x": 1}} with
// {"a": {"x": 2}} fails.
bool JsonUtil::ConcatJsonObjects(Json::Value* target,
                                 const Json::Value& source) {
  if (!target->isObject() || !source.isObject()) return false;
  const auto names = source.getMemberNames();
  for (const auto& name : names) {
    // find only looks; the non-const operator[] would add a null member to target for a missing
    // name.
    const Json::Value* existing = target->find(name.data(), name.data() + name.size());
    if (existing != nullptr && existing->isObject() &&
        *existing != source[name]) {
      LOG(ERROR) << "conflict key :" << name << "with value "
                 << ToCompactString(*existing) << " vs "
                 << ToCompactString(source[name]);
      return false;
    }
  }
  for (const auto& name : names) {
    const Json::Value* existing = target->find(name.data(), name.data() + name.size());
    // An object still present here equals the source's member, as the first pass refused the
    // others, so it needs no copy.
    if (existing == nullptr || !existing->isObject()) {
      (*target)[name] = source[name];
    }
  }
  return true;
}

bool JsonUtil::ProtoToJsonString(const pb::Message& message, std::string* json,
                                 bool preserve_proto_field_names) {
  pb::util::JsonPrintOptions options;
  options.add_whitespace = false;
  // Fields without presence that hold their default, such as an int32 of 0 in proto3, are left out
  // of the text.
  options.always_print_primitive_fields = false;
  options.always_print_enums_as_ints = false;
  options.preserve_proto_field_names = preserve_proto_field_names;
  // Cleared first so that none of the caller's old text survives into the result.
  json->clear();
  const auto status = pb::util::MessageToJsonString(message, json, options);
  if (!status.ok()) {
    LOG(ERROR) << "Failed to convert " << message.GetDescriptor()->full_name()
               << " to JSON due to " << status.ToString();
    return false;
  }
  return true;
}

bool JsonUtil::JsonStringToProto(const std::string& json, pb::Message* message,
                                 bool ignore_unknown_fields,
                                 pb::util::Status* status_out) {
  const pb::Descriptor* descriptor = message->GetDescriptor();
  std::unique_ptr<pb::util::TypeResolver> own_resolver;
  pb::util::TypeResolver* resolver;
  // A message from another pool, such as a dynamic one, needs a resolver for that pool, since the
  // shared one knows only compiled-in types. own_resolver keeps it alive until the function
  // returns.
  if (descriptor->file()->pool() == pb::DescriptorPool::generated_pool()) {
    resolver = GeneratedTypeResolver();
  } else {
    own_resolver.reset(pb::util::NewTypeResolverForDescriptorPool(
        kTypeUrlPrefix, descriptor->file()->pool()));
    resolver = own_resolver.get();
  }
  pb::util::JsonParseOptions options;
  options.ignore_unknown_fields = ignore_unknown_fields;
  std::string binary;
  pb::util::Status status = pb::util::JsonToBinaryString(
      resolver, TypeUrl(descriptor), json, &binary, options);
  // message is first touched here, so JSON that fails to convert leaves it unchanged. A successful
  // parse replaces its former content instead of merging.
  if (status.ok() && !message->ParseFromString(binary)) {
    status = pb::util::Status(pb::util::StatusCode::kInvalidArgument,
                              "JSON transcoder produced invalid protobuf output.");
  }
  if (!status.ok()) {
    LOG(ERROR) << "Failed to convert JSON to " << descriptor->full_name()
               << " due to " << status.ToString();
  }
  // Filled on success as well, so a caller can rely on it after either result.
  if (status_out != nullptr) *status_out = status;
  return status.ok();
}

// The field is checked before the text is parsed, so a wrong field name or kind leaves message
// alone. Elements are added after those already in the field, and unknown members inside them are
// ignored.
bool JsonUtil::JsonArrayStringToProto(const std::string& json,
                                      const std::string& field_name,
                                      pb::Message* message,
                                      bool accept_single_object) {
  const pb::Descriptor* descriptor = message->GetDescriptor();
  const pb::FieldDescriptor* field = descriptor->FindFieldByName(field_name);
  if (field == nullptr) {
    LOG(ERROR) << "Unable to find field " << field_name << " in "
               << descriptor->name();
    return false;
  }
  if (field->type() != pb::FieldDescriptor::TYPE_MESSAGE) {
    LOG(ERROR) << "Field " << field_name << " is not of type message in "
               << descriptor->name();
    return false;
  }
  if (!field->is_repeated()) {
    LOG(ERROR) << "Field " << field_name << " is not repeated in "
               << descriptor->name();
    return false;
  }
  Json::Value root;
  if (!ParseJson(json, &root)) {
    LOG(ERROR) << "Unable to parse JSON array: " << json;
    return false;
  }
  const pb::Reflection* reflection = message->GetReflection();
  if (root.isArray()) {
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
      const Json::Value element = root.get(i, "__bad_value__");
      if (element.isString() && element.asString() == "__bad_value__") {
        LOG(ERROR) << "Unable to parse JSON value at index " << i << ":" << json;
        return false;
      }
      // The item is added before it is converted and is not taken back on failure. If the element
      // at index 1 is refused, the field has gained two items, so message should not be used after
      // a false result.
      pb::Message* item = reflection->AddMessage(message, field);
      if (!JsonStringToProto(ToCompactString(element), item, true)) return false;
    }
    // An empty array also ends here: true, with nothing added.
    return true;
  }
  if (accept_single_object) {
    pb::Message* item = reflection->AddMessage(message, field);
    // Converts the original text, not root. On failure control falls through to the log line
    // below, after JsonStringToProto has logged its own reason.
    if (JsonStringToProto(json, item, true)) return true;
  }
  LOG(ERROR) << "JSON input is not an array: " << json;
  return false;
}

// A file that cannot be opened gives -1, but malformed JSON stops the process inside ReadFile. An
// id of the wrong kind, such as the string "7", also gives -1, while other negative numbers are
// returned as they are.
int64_t JsonUtil::LoadIdFromJsonFile(const std::string& path) {
  Json::Value root;
  int64_t id = -1;
  if (ReadFile(path, &root, true) && root.isObject() && root.isMember("id")) {
    id = root["id"].isInt64() ? root["id"].asInt64() : -1;
  }
  if (id == -1) {
    LOG(ERROR) << "Cannot read a valid id from " << path
               << ". Override the appropriate flag when bringing up a test "
               << "server.";
    return -1;
  }
  return id;
}

int64_t JsonUtil::ReadIdFromJson(const std::string& path) {
  Json::Value root;
  if (!ReadFile(path, &root, true)) {
    // Reached when the file cannot be opened, as ReadFile itself stops the process on malformed
    // content.
    LOG(FATAL) << "Error reading id from " << path;
  }
  int64_t id = -1;
  if (root.isObject() && root.isMember("id") && root["id"].isInt64()) {
    id = root["id"].asInt64();
  }
  // The starting -1 makes a missing id and one that is no integer fail the same check as a
  // negative one; 0 passes.
  CHECK_GE(id, 0) << "Error reading id from json file " << path;
  return id;
}

std::string JsonUtil::ReadValueFromJson(const std::string& path,
                                        const std::string& key) {
  Json::Value root;
  if (!ReadFile(path, &root, true)) {
    LOG(FATAL) << "Error reading json file " << path;
  }
  // Marks failure until a value is read, so this text is reserved and cannot be returned as a
  // value.
  std::string value = "WrongValue";
  if (root.isObject() && root.isMember(key)) {
    try {
      // Numbers and booleans come back as text, 42 as "42"; an object or array throws and ends in
      // the check below.
      value = root[key].asString();
    } catch (const std::exception&) {
      value = "WrongValue";
    }
  }
  CHECK_NE(value, "WrongValue") << "Error getting " << key << " from json file "
                                << path;
  return value;
}

}  // namespace velantra
