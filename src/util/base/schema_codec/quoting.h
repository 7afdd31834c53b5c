// Quoting of texts inside codec error messages and text forms.
#pragma once

#include <string>
#include <string_view>

namespace velantra::schema_codec {

// Between double quotes: \a \b \f \n \r \t \v, \" and \\ escaped; other
// control bytes and bytes that are not UTF-8 as \xHH; printable UTF-8 kept.
std::string Quote(std::string_view text);

// Between back-quotes when that shows the text as it is; otherwise (it holds
// a back-quote, a control character other than tab, or bytes that are not
// UTF-8) as Quote does.
std::string RawQuote(std::string_view text);

// The text form's escaping, without the surrounding quotes: tab, line feed,
// carriage return, double quote and backslash escaped by a backslash, and
// every other byte outside 0x20..0x7E as a backslash and three octal
// digits.
void AppendCEscaped(std::string_view bytes, std::string* out);

// Length of the valid UTF-8 sequence at text[i] (setting its code point),
// or 0 when none starts there.
int Utf8Length(std::string_view text, size_t i, char32_t* code);

// Shortest text that reads back as the same value.
std::string FormatDouble(double value);
std::string FormatFloat(float value);

}  // namespace velantra::schema_codec
