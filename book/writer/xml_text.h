#pragma once
// Text made safe for XML character data and attribute values.

#include <string>
#include <string_view>

namespace vardelle::book {

// Appends UTF-8 `text` to `into` with & < > " ' written as references, and without the
// characters XML 1.0 does not allow (control characters other than tab, LF and CR; U+FFFE,
// U+FFFF; lone surrogates) nor DEL and the C1 controls, which it only tolerates and which
// no reader shows. Tab, LF and CR stay. `text` is well-formed UTF-8, as the code page
// conversion gives it.
void append_xml_text(std::string& into, std::string_view text);

std::string xml_text(std::string_view text);

}  // namespace vardelle::book
