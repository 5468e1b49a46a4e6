#pragma once
// Certificates made when a test starts: an authority whose certificate is written to a
// temporary file (for a client to trust) and three server certificates signed by it.
// Nothing private is ever stored in the repository.

#include <string>

namespace vardelle::test {

struct ServerCertificate {
    std::string certificate_pem;
    std::string key_pem;
};

class TestCertificates {
public:
    TestCertificates();  // throws std::runtime_error when OpenSSL cannot make them
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // PEM file holding the authority's certificate.
    const std::string& ca_file() const { return m_ca_file; }
    // For 127.0.0.1 and localhost, valid now.
    const ServerCertificate& valid() const { return m_valid; }
    // For other.example only.
    const ServerCertificate& other_name() const { return m_other_name; }
    // For 127.0.0.1 and localhost, expired yesterday.
    const ServerCertificate& expired() const { return m_expired; }

private:
    std::string m_directory;
    std::string m_ca_file;
    ServerCertificate m_valid;
    ServerCertificate m_other_name;
    ServerCertificate m_expired;
};

}  // namespace vardelle::test
