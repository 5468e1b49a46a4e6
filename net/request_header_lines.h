#pragma once
// A completed header block turned into the header lines libcurl sends, the same way for
// both retrieval operations.

#include <string_view>

#include "net/curl_list.h"

namespace vardelle::net {

enum class HeaderLineForm {
    as_written,      // each line goes out exactly as the block holds it
    name_and_value,  // rebuilt from its name and value; a line without a name sets nothing
};

// Appends the block's non-empty lines to `lines` in `form`, then the lines that switch
// off libcurl's own Accept (unless the block has one, in any letter case) and Expect.
void append_request_header_lines(CurlList& lines, std::string_view block, HeaderLineForm form);

}  // namespace vardelle::net
