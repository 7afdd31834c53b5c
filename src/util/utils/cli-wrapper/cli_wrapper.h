// Contracts of a command wrapper, which describes an outside tool as
// records, and the per-field rules by which an options record becomes the
// tool's arguments.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/utils/err.h"

namespace velantra::utils::cliwrapper {

// How a field is encoded: "cmd-args" (the default) or "-" (never).
using Encoding = std::string;
inline const Encoding kCmdArgsEncoding = "cmd-args";
inline const Encoding kNoEncoding = "-";

// The annotation of one field of an options record.
struct Tag {
  struct EncodingPart {
    Encoding type;  // empty: the default
  } encoding;
  struct FlagPart {
    std::string name;  // empty: a positional argument
    bool generate_default = false;
    bool optional = false;
    bool preopts = false;
  } flag;
  struct JoinPart {
    std::string separator;
    bool combine = false;
  } join;
  struct SeparatorPart {
    std::string delimeter;  // between the option name and its value
  } separator;
};

// The caller's cancellation context.
struct Context {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  Err err;
  std::map<std::string, std::string> values;
};

// A field's value as far as the rules look at it: its kind and, for the
// kinds that can be unset, what decides that.
struct FieldValue {
  enum class Kind {
    kBool, kInt, kUint, kFloat, kArray, kMap, kList, kString,
    kPointer, kInterface, kRecord, kComplex, kChannel, kFunction, kRawPointer
  };
  Kind kind = Kind::kRecord;
  bool truth = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0;
  size_t length = 0;
  bool null = false;

  static FieldValue Bool(bool b) { return {.kind = Kind::kBool, .truth = b}; }
  static FieldValue Int(int64_t v) { return {.kind = Kind::kInt, .int_value = v}; }
  static FieldValue Uint(uint64_t v) { return {.kind = Kind::kUint, .uint_value = v}; }
  static FieldValue Float(double v) { return {.kind = Kind::kFloat, .float_value = v}; }
  static FieldValue String(const std::string& s) { return {.kind = Kind::kString, .length = s.size()}; }
  static FieldValue Sized(Kind k, size_t n) { return {.kind = k, .length = n}; }
  static FieldValue Pointer(bool is_null) { return {.kind = Kind::kPointer, .null = is_null}; }
  static FieldValue Interface(bool is_null) { return {.kind = Kind::kInterface, .null = is_null}; }
  static FieldValue Of(Kind k) { return {.kind = k}; }
};

// Whether the value counts as unset for its kind.
bool IsUnset(const FieldValue& v);

// The settings of one generation run.
struct ArgsGenOpts {
  Context ctx;
  std::string Separator;
  bool GenerateDefaultVal = false;
  Encoding DefaultEncoding;
  bool GenPreOpts = false;
  std::vector<std::string> skipped_optional_params;

  // These take the settings as a pointer: a run may have none.
  static Encoding EncodingOf(const ArgsGenOpts* opts, const Tag& tag);
  bool GenDefaultVal(const Tag& tag) const;
  std::vector<std::string> GenArg(const Tag& tag, const std::string& value) const;
  static std::vector<std::string> GenArgOf(const ArgsGenOpts* opts, const Tag& tag,
                                           const std::string& value);
  bool Skip(const Tag& tag, const FieldValue& value) const;
};

struct ExecOptions {
  bool RequiresPrevilage = false;
  int32_t LogLevel = 0;
  std::function<void(const std::string&)> Stdout;
  std::vector<std::string> Env;
};

// The contracts of a wrapper.
class CmdName {
 public:
  virtual ~CmdName() = default;
  virtual std::pair<std::string, Err> Name() = 0;
};
class CmdArgs {
 public:
  virtual ~CmdArgs() = default;
  virtual std::pair<std::vector<std::string>, Err> Args(const ArgsGenOpts& opts) = 0;
};
class CmdExecOptions {
 public:
  virtual ~CmdExecOptions() = default;
  virtual std::pair<ExecOptions, Err> ExecOptionsFor(const ArgsGenOpts& opts) = 0;
};
class CmdExecuterWait {
 public:
  virtual ~CmdExecuterWait() = default;
  virtual Err Wait() = 0;
};
class CmdExecuter {
 public:
  virtual ~CmdExecuter() = default;
  struct Started {
    std::unique_ptr<CmdExecuterWait> wait;
    std::unique_ptr<std::istream> output;
    Err err;
  };
  virtual Started Execute(const Context& ctx, const ExecOptions& opts, const std::string& command,
                          const std::vector<std::string>& args) = 0;
};
class OutputParser {
 public:
  virtual ~OutputParser() = default;
  struct Parsed {
    std::shared_ptr<void> value;
    Err err;
  };
  virtual Parsed ParseOutput(const Context& ctx, std::istream& output) = 0;
};

// Whether a record fulfils a contract.
template <typename Contract, typename T>
constexpr bool Fulfils() {
  return std::is_base_of_v<Contract, T>;
}

// "unknown encoding".
const Err& ErrUnknownEncoding();
// Finds the boundaries inside a CamelCase field name.
const std::regex& CamelCaseBoundary();

}  // namespace velantra::utils::cliwrapper
