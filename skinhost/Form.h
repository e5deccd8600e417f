// Decoding of request paths, query strings and form bodies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skinhost {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Every "%XX" (two hexadecimal digits) as its byte; anything else, a
// malformed '%' included, is kept as it is. With plusIsSpace, '+' is a
// space (forms and query strings; not paths).
std::string PercentDecode(std::string_view text, bool plusIsSpace);

// The name=value fields of a query string or an
// application/x-www-form-urlencoded body, in order and decoded. A field
// without '=' has an empty value; a field without a name is skipped.
void ParseForm(std::string_view text, FormFields& fields);

// The first value of name; empty when there is none.
std::string FormValue(const FormFields& fields, std::string_view name);

} // namespace skinhost
