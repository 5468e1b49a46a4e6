#include "net/request_header_lines.h"

#include <string>

#include "net/header_block.h"
#include "text/gbk_text.h"

namespace vardelle::net {

void append_request_header_lines(CurlList& lines, std::string_view block, HeaderLineForm form) {
    for (const std::string& line : text::text_split(block, "\r\n")) {
        if (line.empty()) continue;
        if (form == HeaderLineForm::as_written) {
            lines.append(line);
            continue;
        }
        const std::string name = header_name(line);
        if (name.empty()) continue;
        const std::string value = header_value(line);
        // "Name;" is libcurl's way of sending a header with an empty value.
        lines.append(value.empty() ? name + ";" : name + ": " + value);
    }
    // libcurl's own lines that the block does not ask for stay out.
    if (!find_header(block, "Accept")) lines.append("Accept:");
    lines.append("Expect:");
}

}  // namespace vardelle::net
