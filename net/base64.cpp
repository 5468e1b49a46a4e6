#include "net/base64.h"

#include <openssl/evp.h>

namespace vardelle::net {

std::string base64_encode(std::string_view bytes) {
    if (bytes.empty()) return {};
    // EVP_EncodeBlock writes four characters per started group of three and a NUL.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    encoded.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return encoded;
}

}  // namespace vardelle::net
