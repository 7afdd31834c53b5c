// The SigV4 encoder over any path and query: encoding decodes back to the
// input, and the canonical form and signature do not depend on the order the
// query parameters were given in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/aws/sdk/aws_sigv4_signer.h"

using Aws::Client::AWSAuthV4Signer;
namespace su = Aws::Utils::StringUtils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string back;
  if (!su::URLDecode(su::URLEncode(input), &back) || back != input) __builtin_trap();
  if (!su::URLDecode(su::URLEncode(input, true), &back) || back != input) __builtin_trap();

  // Split the input into a path and query pairs at the bytes 0x00 and 0x01.
  Aws::Http::HttpRequest request;
  request.host = "ec2.us-east-1.amazonaws.com";
  const size_t cut = input.find('\0');
  request.path = "/" + input.substr(0, cut);
  if (cut != std::string::npos) {
    std::string rest = input.substr(cut + 1);
    for (size_t start = 0; start <= rest.size();) {
      size_t end = rest.find('\1', start);
      if (end == std::string::npos) end = rest.size();
      const std::string pair = rest.substr(start, end - start);
      const size_t eq = pair.find('=');
      request.query.emplace_back(pair.substr(0, eq),
                                 eq == std::string::npos ? "" : pair.substr(eq + 1));
      start = end + 1;
    }
  }
  Aws::Http::HttpRequest reversed = request;
  std::reverse(reversed.query.begin(), reversed.query.end());
  const Aws::Auth::AWSCredentials creds("AKID", "secret", "token");
  const Aws::Utils::DateTime now(1440938160000);
  for (bool s3 : {false, true}) {
    const AWSAuthV4Signer signer(
        s3 ? "s3" : "ec2", "us-east-1",
        s3 ? AWSAuthV4Signer::PayloadSigningPolicy::Never
           : AWSAuthV4Signer::PayloadSigningPolicy::RequestDependent,
        !s3);
    Aws::Http::HttpRequest a = request, b = reversed;
    if (!signer.SignRequest(a, creds, now) || !signer.SignRequest(b, creds, now)) {
      __builtin_trap();
    }
    if (a.GetHeader("Authorization") != b.GetHeader("Authorization")) __builtin_trap();
    if (signer.CanonicalQuery(a) != signer.CanonicalQuery(b)) __builtin_trap();
  }
  return 0;
}
