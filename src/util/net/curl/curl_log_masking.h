#pragma once

#include <string>

namespace velantra::util::net {

// Whether a header of this name carries credentials (Authorization,
// Proxy-Authorization, X-Auth-Token, Cookie, Set-Cookie).
bool IsSecretHeaderName(const std::string& name);

// `text` with the values of credential headers (one "Name: value" per line)
// and of SAS signatures ("sig=...") replaced by "<masked>", for logs.
std::string MaskSecretsForLog(const std::string& text);

}  // namespace velantra::util::net
