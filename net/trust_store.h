#pragma once
// The certificate authorities that checked https requests trust: the system's, or a
// file of PEM certificates named here (the demo launcher and the tests name their own).

#include <string>

namespace vardelle::net {

// An empty path goes back to the system's authorities.
void set_trusted_ca_file(std::string path);
std::string trusted_ca_file();

}  // namespace vardelle::net
