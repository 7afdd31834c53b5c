/*
 * Looks up error texts and short names by identifier and fills in the arguments of a text. Two
 * maps are built once from the table kCatalogEntries, forced by a static initializer, and are only
 * read afterwards. Formatting copies the template, lets ReplacePlaceholder put in one argument
 * after another, and then drops the placeholders still left. An empty or unknown identifier is
 * logged and gives an empty string, so callers can fall back to a text of their own.
 */
#include "util/message_catalog/message_catalog.h"

#include <cctype>

#include <glog/logging.h>

namespace velantra::util {
namespace {

using message_catalog_internal::kCatalogEntries;
using message_catalog_internal::kNumCatalogEntries;

// Replaces every non-overlapping `placeholder` in `text`, left to right, by
// `pattern` read as a replacement pattern: "$$" is "$", "$&", "$0" and
// "$00" the placeholder, "$`" the text since the previous match, "$'" the
// text after this one, "$" with any other one- or two-digit number nothing;
// any other "$" is itself.
std::string ReplacePlaceholder(const std::string& text,
                               const std::string& placeholder,
                               const std::string& pattern) {
  std::string out;
  size_t last_end = 0;
  size_t pos;
  // The search goes on in the source text after the match, so inserted text is not scanned again
  // and a value holding its own placeholder cannot loop. The placeholder must not be empty; the
  // caller's always has at least "$()".
  while ((pos = text.find(placeholder, last_end)) != std::string::npos) {
    out.append(text, last_end, pos - last_end);
    const size_t match_end = pos + placeholder.size();
    for (size_t i = 0; i < pattern.size(); ++i) {
      const char c = pattern[i];
      // A "$" at the very end has nothing to pair with and is copied as it is.
      if (c != '$' || i + 1 == pattern.size()) {
        out.push_back(c);
        continue;
      }
      const char next = pattern[i + 1];
      if (next == '$') {
        out.push_back('$');
        ++i;
      } else if (next == '&') {
        out += placeholder;
        ++i;
      } else if (next == '`') {
        // last_end still marks the end of the previous match here, as it moves only after the
        // whole pattern is done. In "Writing to $(filename) failed." the value "<$`>" therefore
        // gives "Writing to <Writing to > failed."
        out.append(text, last_end, pos - last_end);
        ++i;
      } else if (next == '\'') {
        out.append(text, match_end, std::string::npos);
        ++i;
      } else if (isdigit(static_cast<unsigned char>(next))) {
        // Takes two digits at most: "$123" reads 12, which adds nothing, and the 3 is then copied
        // as text. Only a value of 0, from "$0" or "$00", puts the placeholder back.
        int n = next - '0';
        ++i;
        if (i + 1 < pattern.size() &&
            isdigit(static_cast<unsigned char>(pattern[i + 1]))) {
          n = n * 10 + (pattern[i + 1] - '0');
          ++i;
        }
        if (n == 0) out += placeholder;
      } else {
        // Only the "$" is used up; the next character gets its own turn in the loop.
        out.push_back('$');
      }
    }
    last_end = match_end;
  }
  out.append(text, last_end, std::string::npos);
  return out;
}

// Removes every "$(name)" whose name is made of letters, digits and '_'.
std::string RemoveLeftoverPlaceholders(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "$(") == 0) {
      size_t j = i + 2;
      // The cast is needed because isalnum is undefined for negative values, which a plain char
      // above 127 can have.
      while (j < text.size() &&
             (isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) {
        ++j;
      }
      // Without a closing ")" right after the name nothing is skipped: for "$(a-b)" the scan stops
      // at "-", and the text is copied one character at a time from the "$". An empty name, "$()",
      // is removed.
      if (j < text.size() && text[j] == ')') {
        i = j + 1;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

// Both maps are complete before main() runs.
const bool kCatalogBuilt = [] {
  MessageCatalog::message_guid_to_message_string_map();
  MessageCatalog::message_guid_to_short_message_string_map();
  return true;
}();

}  // namespace

const MessageCatalog::StringMap&
MessageCatalog::message_guid_to_message_string_map() {
  // Allocated once and never freed, so the map can still be read while other static objects are
  // being destroyed at exit.
  static const StringMap* const map = [] {
    auto* m = new StringMap();
    for (int i = 0; i < kNumCatalogEntries; ++i) {
      // Entries with a short name only are left out, since a std::string cannot be made from a
      // null pointer. A repeated identifier would keep its first text, as emplace does not
      // overwrite.
      if (kCatalogEntries[i].text != nullptr) {
        m->emplace(kCatalogEntries[i].guid, kCatalogEntries[i].text);
      }
    }
    return m;
  }();
  return *map;
}

const MessageCatalog::StringMap&
MessageCatalog::message_guid_to_short_message_string_map() {
  static const StringMap* const map = [] {
    auto* m = new StringMap();
    for (int i = 0; i < kNumCatalogEntries; ++i) {
      // No entry is skipped here, so an identifier that has a text also has a short name.
      m->emplace(kCatalogEntries[i].guid, kCatalogEntries[i].short_name);
    }
    return m;
  }();
  return *map;
}

std::string MessageCatalog::GetShortErrorStringFromCatalog(
    const std::string& message_guid) {
  if (message_guid.empty()) {
    LOG(INFO) << "Message GUID is empty.";
    return {};
  }
  const auto& map = message_guid_to_short_message_string_map();
  const auto it = map.find(message_guid);
  if (it != map.end()) return it->second;
  LOG(INFO) << "ShortMessageString is not defined in the message catalog for "
               "this error. Message GUID: "
            << message_guid;
  return {};
}

std::string MessageCatalog::GetFormattedErrorStringFromCatalog(
    const std::string& message_guid, const StringMap& msg_args_map,
    const char* fallback) {
  if (message_guid.empty()) {
    LOG(INFO) << "Message GUID is empty. So, " << fallback
              << " from the Error() object will be picked up object as error "
                 "message string.";
    return {};
  }
  const auto& map = message_guid_to_message_string_map();
  const auto it = map.find(message_guid);
  if (it == map.end()) {
    LOG(INFO) << "Message string is not defined in the Message catalog for "
                 "this error. "
              << fallback
              << " from the Error() object will be used instead. Message "
                 "GUID: "
              << message_guid;
    return {};
  }
  const std::string& tmpl = it->second;
  std::string result = tmpl;
  // The map has no fixed order, so a value that contains another argument's placeholder gets it
  // filled only if that argument comes later.
  for (const auto& [name, value] : msg_args_map) {
    result = ReplacePlaceholder(result, "$(" + name + ")", value);
    if (result == tmpl) {
      LOG(ERROR) << "There is a mismatch between the entries of msg_args_map "
                    "and place holders in the template string. This may "
                    "cause the intended arg to be replaced by an empty "
                    "string or the user facing error message might have "
                    "place holder strings due to this. Please fix this "
                    "message in message_definitions."
                 << " Faulty message arguments map entry: " << name << " : "
                 << value << " template string: " << result
                 << " message guid: " << message_guid;
    }
  }
  // Leftovers are removed last, so placeholders brought in by values go too.
  return "[" + message_guid + "] " + RemoveLeftoverPlaceholders(result);
}

}  // namespace velantra::util
