/*
 * Gives the error value its retry rule, its texts and its errno conversion: the static functions
 * work on a bare type, while the member ToString joins type and detail and CheckOk ends the
 * process with that text.
 */
#include "strelon/base/error.h"

#include <cerrno>

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "util/message_catalog/error_text.h"
#include "util/message_catalog/message_catalog.h"

namespace velantra::strelon {

bool Error::IsRetryable(ErrorProto_Type type) {
  // The header's array is the whole rule, so a type becomes retryable by being added there.
  for (const ErrorProto_Type retryable : kRetryableErrorArray) {
    if (type == retryable) return true;
  }
  return false;
}

const std::string& Error::ToString(ErrorProto_Type type) {
  return ToString(static_cast<int>(type));
}

const std::string& Error::ToString(int type) {
  return util::EnumValueName(ErrorProto_Type_descriptor(), type);
}

const char* Error::ToStaticCString(ErrorProto_Type type) {
  return ToString(type).c_str();
}

const char* Error::ToStaticCString(int type) { return ToString(type).c_str(); }

std::string Error::ToString() const {
  return util::ErrorText(ErrorProto_Type_descriptor(), type(), error_detail());
}

void Error::CheckOk() const {
  if (type() != kNoError) {
    LOG(FATAL) << "Check failed: type() == kNoError " << ToString();
  }
}

Error Error::FromErrno(ErrorProto_Type type, std::string op) {
  // The value is copied before anything else runs, since formatting may change errno.
  const int err = errno;
  if (err == 0) return Error();
  return Error(type, StringPrintf("%s failure. errno code: %d", op.c_str(), err));
}

std::string Error::GetFormattedErrorStringFromCatalog(
    std::string message_guid,
    std::unordered_map<std::string, std::string> msg_args_map) {
  return util::MessageCatalog::GetFormattedErrorStringFromCatalog(
      message_guid, msg_args_map, "error_detail()");
}

}  // namespace velantra::strelon
