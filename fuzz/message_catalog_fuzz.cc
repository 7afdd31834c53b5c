// Catalog formatting with arbitrary argument names and replacement patterns.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/message_catalog/message_catalog.h"

// Splits the input into a guid and name=value lines, then passes them to the catalog's full and
// short formatters, whose results are dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // "guid\nname=value\nname=value..."
  velantra::util::MessageCatalog::StringMap args;
  size_t pos = input.find('\n');
  // Without a newline pos is npos: the whole input becomes the guid and the loop is skipped.
  const std::string guid = input.substr(0, pos);
  while (pos != std::string::npos && args.size() < 8) {
    const size_t next = input.find('\n', pos + 1);
    const std::string line = input.substr(pos + 1, next == std::string::npos
                                                        ? std::string::npos
                                                        : next - pos - 1);
    const size_t eq = line.find('=');
    // A line without '=' becomes a name with an empty value; "a=b=c" gives name a, value "b=c". A
    // repeated name overwrites its entry.
    args[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
    pos = next;
  }
  velantra::util::MessageCatalog::GetFormattedErrorStringFromCatalog(guid, args);
  velantra::util::MessageCatalog::GetShortErrorStringFromCatalog(guid);
  return 0;
}
