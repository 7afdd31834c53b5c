// The error object the management CLI prints when a command fails.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

#include "util/utils/err.h"
#include "util/utils/json_record.h"

namespace velantra::ivra::server::utils {

using ErrorCode = int64_t;
inline constexpr ErrorCode KAPP_ERR = 0;
inline constexpr ErrorCode KCONN_ERR = 1;
inline constexpr ErrorCode KSERVER_ERR = 2;
inline constexpr ErrorCode KSERVER_VERSION_MISMATCH_ERR = 3;
inline constexpr ErrorCode KCLUSTER_ERR = 4;

// The code's name; "" outside the table.
std::string String(ErrorCode code);

struct CommandError {
  std::string message;
  ErrorCode message_code = KAPP_ERR;
  int64_t status_code = 0;
  static const std::vector<velantra::utils::json_record::Field<CommandError>>& JsonTable();

  const std::string& Error() const { return message; }
  // A non-zero code fails; so does a message from a run that exited
  // non-zero, since an application error (code 0) is written without code.
  bool Failed(int exit_status) const;
  // Every key left out when empty or zero.
  Json::Value ToJson() const;
  velantra::utils::Err FromJson(const Json::Value& value);
};

}  // namespace velantra::ivra::server::utils
