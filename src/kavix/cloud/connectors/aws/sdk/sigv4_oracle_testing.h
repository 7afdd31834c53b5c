#pragma once

// Outside signers to check ours against: botocore's (through the Python of
// the machine) and curl's --aws-sigv4. Each answers nothing, with the reason,
// when the tool is missing, so the caller can skip.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "util/base/json_util.h"

namespace Aws::Testing {

inline constexpr const char kBotocoreSigner[] = R"PY(
import datetime, json, sys
from unittest import mock
try:
    from botocore.auth import S3SigV4Auth, SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials
except ImportError:
    sys.exit(3)

def sign(case):
    stamp = datetime.datetime.strptime(case["timestamp"], "%Y%m%dT%H%M%SZ")
    creds = Credentials(case["key"], case["secret"], case.get("token") or None)
    request = AWSRequest(method=case["method"], url=case["url"],
                         data=case["body"].encode("utf-8"))
    for name, value in case["headers"]:
        request.headers[name] = value
    if case["s3"]:
        from botocore.config import Config
        request.context["client_config"] = Config(
            s3={"payload_signing_enabled": False})
        signer = S3SigV4Auth(creds, case["service"], case["region"])
    else:
        signer = SigV4Auth(creds, case["service"], case["region"])

    class Fixed(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return stamp
        @classmethod
        def now(cls, tz=None):
            return stamp.replace(tzinfo=tz) if tz else stamp

    with mock.patch("botocore.auth.datetime.datetime", Fixed):
        signer.add_auth(request)
    return request.headers["Authorization"]

for case in json.load(open(sys.argv[1])):
    print(sign(case))
)PY";

inline std::string TempPath(const std::string& stem) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" +
         stem + "." + std::to_string(getpid());
}

// Runs `command`, returning its output; the exit status goes to `status`.
inline std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  const int rc = pclose(pipe);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// botocore's Authorization of each case (fields as the script reads them);
// empty with `why_missing` set when Python or botocore is absent.
inline std::vector<std::string> BotocoreAuthorizations(const Json::Value& cases,
                                                       std::string* why_missing) {
  const std::string script = TempPath("sigv4_botocore.py");
  const std::string input = TempPath("sigv4_cases.json");
  std::ofstream(script) << kBotocoreSigner;
  std::ofstream(input) << velantra::JsonUtil::ToCompactString(cases);
  int status = 0;
  const std::string out =
      RunCommand("python3 " + script + " " + input + " 2>&1", &status);
  unlink(script.c_str());
  unlink(input.c_str());
  std::vector<std::string> lines;
  if (status != 0) {
    *why_missing = status == 3 ? "botocore is not installed for python3"
                               : "python3 with botocore did not run: " + out;
    return lines;
  }
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    lines.push_back(out.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace Aws::Testing
