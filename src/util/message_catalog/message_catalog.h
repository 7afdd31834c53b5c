#pragma once

// The message catalog: user-facing texts and short names of errors, keyed
// by identifiers such as "1-4-8". Built before main() and only read after.

#include <string>
#include <unordered_map>

#include "util/message_catalog/message_catalog.pb.h"

namespace velantra::util {

namespace message_catalog_internal {
struct CatalogEntry {
  const char* guid;
  const char* short_name;
  // Null when the identifier has a short name only.
  const char* text;
};
extern const CatalogEntry kCatalogEntries[];
extern const int kNumCatalogEntries;
}  // namespace message_catalog_internal

class MessageCatalog {
 public:
  using StringMap = std::unordered_map<std::string, std::string>;

  static const StringMap& message_guid_to_message_string_map();
  static const StringMap& message_guid_to_short_message_string_map();

  // The short name of `message_guid`, or empty (logged).
  static std::string GetShortErrorStringFromCatalog(
      const std::string& message_guid);

  // "[<guid>] " + the template with every "$(name)" of `msg_args_map`
  // filled in (values are replacement patterns: "$$" is "$", "$&" the
  // placeholder, ...) and every other plain placeholder removed; empty when
  // the identifier has no text. `fallback` names, in the log lines, what the
  // caller shows instead ("error_msg()", "error_detail()").
  static std::string GetFormattedErrorStringFromCatalog(
      const std::string& message_guid, const StringMap& msg_args_map,
      const char* fallback = "error_msg()");
};

}  // namespace velantra::util
