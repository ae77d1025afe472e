#pragma once
// JSON string literals exactly as Go's encoding/json writes them with HTML
// escaping on. The version report and the terminal's frames both go out in
// this form, so their bytes match what Go tools write (nlohmann's dump
// escapes differently).

#include <string>
#include <string_view>

namespace kelvo {

// `s` as a double-quoted JSON string: \" \\ \n \r \t \b \f, other control
// bytes as \u00xx, < > & as \u003c \u003e \u0026, U+2028 and U+2029 escaped,
// each invalid UTF-8 byte as \ufffd, other characters raw.
std::string goJSONString(std::string_view s);

}  // namespace kelvo
