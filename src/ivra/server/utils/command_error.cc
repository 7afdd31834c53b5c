/*
 * Gives command errors their names, their JSON form and the rule for when a run counts as failed.
 * JsonTable ties the JSON keys to the members; ToJson and FromJson leave the conversion to the
 * record helpers.
 */
#include "ivra/server/utils/command_error.h"

#include <array>

namespace velantra::ivra::server::utils {
namespace {

using velantra::utils::json_record::Member;
using velantra::utils::json_record::Omit;

// Indexed by ErrorCode, so the order must follow the constants KAPP_ERR (0) to KCLUSTER_ERR (4).
constexpr std::array<const char*, 5> kHumanReadableErrorCodes = {
    "kAppError", "kConnectionError", "kServerError", "kServerVersionMismatchError", "kClusterError"};

}  // namespace

std::string String(ErrorCode code) {
  // ErrorCode is signed, so both ends need a check before it can serve as an index: -1 and 5 give
  // "".
  if (code < 0 || code >= static_cast<ErrorCode>(kHumanReadableErrorCodes.size())) return "";
  return kHumanReadableErrorCodes[code];
}

const std::vector<velantra::utils::json_record::Field<CommandError>>& CommandError::JsonTable() {
  // Built on first use and not freed, so the returned reference stays valid even while the program
  // exits.
  static const auto* const kTable = new std::vector<velantra::utils::json_record::Field<CommandError>>{
      Member("message", &CommandError::message, Omit::kWhenEmpty),
      Member("errorCode", &CommandError::message_code, Omit::kWhenEmpty),
      Member("statusCode", &CommandError::status_code, Omit::kWhenEmpty),
  };
  return *kTable;
}

bool CommandError::Failed(int exit_status) const {
  // Code 0 with the text "refused" fails at exit status 1 but not at 0; code 0 without text does
  // not fail even at status 1.
  return message_code != KAPP_ERR || (exit_status != 0 && !message.empty());
}

Json::Value CommandError::ToJson() const {
  Json::Value out;
  // Plain members: writing cannot fail.
  (void)velantra::utils::json_record::WriteRecord(*this, &out);
  return out;
}

velantra::utils::Err CommandError::FromJson(const Json::Value& value) {
  return velantra::utils::json_record::ReadRecord(value, "CommandError", this);
}

}  // namespace velantra::ivra::server::utils
