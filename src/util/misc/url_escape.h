#pragma once

#include <string>

namespace googleapis::client {

// Percent-escapes `text` for a URL query string or a form body: bytes
// 0x21-0x7E pass unchanged except ! # $ % & ' ( ) * + , / : ; = ? @ [ ];
// every other byte becomes '%' and two upper-case hex digits.
std::string EscapeForUrl(const std::string& text);

}  // namespace googleapis::client
