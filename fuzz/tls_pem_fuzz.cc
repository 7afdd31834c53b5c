// Builds the trust store and the own certificate from arbitrary PEM-ish
// text: no crash, and an own certificate always has a chain and a key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "open_util/net/fizz_transport_utils.h"

using velantra::net::FizzTransportCommon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)FizzTransportCommon::ConstructX509CertStore(text);
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  auto self = FizzTransportCommon::ParseSelfCert(text.substr(0, cut), text.substr(cut));
  if (self && (self->chain.empty() || self->key == nullptr)) abort();
  return 0;
}
