// Dates in replies are outside input. Parsing never fails loudly, and a date
// that parsed writes back to a text that parses to the same second.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/aws/sdk/date_time.h"

using Aws::Utils::DateFormat;
using Aws::Utils::DateTime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (DateFormat f : {DateFormat::ISO_8601, DateFormat::ISO_8601_BASIC, DateFormat::RFC822,
                       DateFormat::AutoDetect}) {
    const DateTime t(text, f);
    if (!t.WasParseSuccessful()) continue;
    // Years outside four digits are not written back in the same form.
    if (t.Millis() < -62135596800000LL || t.Millis() >= 253402300800000LL) continue;
    for (DateFormat out : {DateFormat::ISO_8601, DateFormat::ISO_8601_BASIC,
                           DateFormat::RFC822}) {
      const DateTime back(t.ToGmtString(out), out);
      if (!back.WasParseSuccessful() || back.Seconds() != t.Seconds()) __builtin_trap();
    }
  }
  return 0;
}
