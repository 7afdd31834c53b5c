// File and JSON helpers of the node-side wrappers. Paths are node paths
// (see node_root.h), except where said.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "util/utils/err.h"

namespace velantra::utils {

inline constexpr char KNetworkScriptsDir[] = "/etc/sysconfig/network-scripts";

// Entries of a directory (a local path), "." and ".." and other dot names
// left out; 0 when it cannot be read.
int CountDirectoryEntries(const std::string& dir);

// False only when the path's status query fails with ENOENT.
bool FileExists(const std::string& path);
bool DirExists(const std::string& path);
// True only for an existing, readable directory without entries.
bool IsDirEmpty(const std::string& path);
// With parents, mode 0775; a failure is a fatal stop.
void CreateDir(const std::string& path);
std::pair<std::string, Err> ReadFile(const std::string& path);
// The lines without their line breaks; an unreadable file gives none.
std::vector<std::string> ReadLines(const std::string& path);
// Replaces `destination` whole as root: a temporary file, a root copy beside
// the destination, a rename over it, mode 644.
Err WriteToFileWithRootPermission(const std::string& destination, const std::string& bytes);
// Base names of the directory's entries in name order; with words, only
// those whose full path holds an include word and no exclude word.
std::pair<std::vector<std::string>, Err> GetFilesList(const std::string& dir,
                                                      const std::vector<std::string>& include,
                                                      const std::vector<std::string>& exclude);
// The last path element without its final extension.
std::string FileNameWithoutExt(const std::string& path);

// A JSON value whose object members keep the order they were added in.
class OrderedJson {
 public:
  static OrderedJson Object() { return OrderedJson(kObject); }
  static OrderedJson Array() { return OrderedJson(kArray); }
  OrderedJson(const Json::Value& scalar);  // NOLINT: strings, numbers, bools, null
  OrderedJson& Add(const std::string& key, OrderedJson value);
  OrderedJson& Append(OrderedJson value);
  // Indented by one blank per level, no final line break.
  std::string Write() const;

 private:
  enum Kind { kScalar, kObject, kArray };
  explicit OrderedJson(Kind k) : kind_(k) {}
  void WriteTo(std::string& out, int depth) const;
  Kind kind_ = kScalar;
  Json::Value scalar_;
  std::vector<std::pair<std::string, OrderedJson>> members_;
  std::vector<OrderedJson> items_;
};

// The member `key` of an object, matched without regard to letter case;
// null when absent.
const Json::Value& JsonMember(const Json::Value& object, const std::string& key);

// A record for the JSON file operations: `OrderedJson ToJson() const` (its
// fields in order) and `void FromJson(const Json::Value&)` (keys matched
// with JsonMember, unknown ones ignored, missing ones left empty).
template <typename R>
concept JsonRecord = requires(R r, const R cr, const Json::Value v) {
  { cr.ToJson() } -> std::same_as<OrderedJson>;
  r.FromJson(v);
};

std::pair<Json::Value, Err> ReadJsonFile(const std::string& path);
Err WriteJsonTextFile(const std::string& path, const std::string& text);

template <JsonRecord R>
Err ReadDataFromJsonFile(const std::string& path, R& record) {
  auto [value, err] = ReadJsonFile(path);
  if (err) return err;
  record.FromJson(value);
  return {};
}

// Written through path + ".tmp" (mode 0644) and a rename, then chowned to
// the node's user "velantra" as root where that user exists (a failing chown
// is a fatal stop).
template <JsonRecord R>
Err WriteDataToJsonFile(const std::string& path, const R& record) {
  return WriteJsonTextFile(path, record.ToJson().Write());
}

}  // namespace velantra::utils
