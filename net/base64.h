#pragma once
// Base64 as RFC 4648 defines it: standard alphabet, "=" padding, no line breaks.

#include <string>
#include <string_view>

namespace vardelle::net {

std::string base64_encode(std::string_view bytes);

}  // namespace vardelle::net
