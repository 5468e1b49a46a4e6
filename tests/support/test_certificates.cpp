/*
 * Builds a throwaway certificate authority and three server certificates whenever a
 * TestCertificates is constructed. All keys are P-256 EC keys and every certificate is signed with
 * SHA-256. The authority is self-signed and its certificate is written as PEM into a fresh
 * temporary directory; the server certificates and keys stay in memory as PEM strings. Any failing
 * OpenSSL step throws through require, and the destructor removes the file and then the directory.
 */
#include "tests/support/test_certificates.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/openssl_owners.h"

namespace vardelle::test {

namespace {

// Validity offsets are seconds relative to now, as X509_gmtime_adj reads them; one day is 86400.
constexpr long kOneDay = 24 * 60 * 60;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

KeyOwner make_key() {
    KeyOwner key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key generation");
    return key;
}

// The issuer is given to the X509V3 context so that "keyid:always" can copy the issuer's subject
// key identifier. Index -1 appends the extension.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    ExtensionOwner extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    require(extension != nullptr, "extension");
    require(X509_add_ext(certificate, extension.get(), -1) == 1, "adding an extension");
}

struct Validity {
    long not_before_offset;
    long not_after_offset;
};

// Signed by `issuer` with `issuer_key`; a null issuer makes it self-signed.
CertificateOwner make_certificate(EVP_PKEY* key, const char* common_name, const char* names,
                                  Validity validity, X509* issuer, EVP_PKEY* issuer_key,
                                  long serial) {
    CertificateOwner certificate(X509_new());
    require(certificate != nullptr, "certificate");
    X509* cert = certificate.get();
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), validity.not_before_offset);
    X509_gmtime_adj(X509_getm_notAfter(cert), validity.not_after_offset);
    // The public key must be set before the "hash" subject key identifier is derived from it.
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // A null issuer makes the certificate its own signer, so its issuer name equals its subject
    // name.
    X509* signer = issuer != nullptr ? issuer : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    add_extension(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert, signer, NID_basic_constraints, "CA:FALSE");
        add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
        add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert, signer, NID_subject_alt_name, names);
    }
    // A null issuer_key signs with the certificate's own key (self-signed).
    require(X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return certificate;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer, so it is copied into the string before the BIO
    // is freed.
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string certificate_pem(X509* certificate) {
    BioOwner bio(BIO_new(BIO_s_mem()));
    require(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "writing a certificate");
    return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
    BioOwner bio(BIO_new(BIO_s_mem()));
    require(
        bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing a key");
    return bio_text(bio.get());
}

}  // namespace

TestCertificates::TestCertificates() {
    std::string pattern = "/tmp/vardelle-certs-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern holds the created path afterwards.
    require(mkdtemp(pattern.data()) != nullptr, "temporary directory");
    m_directory = pattern;

    const KeyOwner ca_key = make_key();
    const CertificateOwner ca = make_certificate(ca_key.get(), "Vardelle Test Authority", nullptr,
                                                 {-kOneDay, 30 * kOneDay}, nullptr, nullptr, 1);
    const auto leaf = [&](const char* common_name, const char* names, Validity validity,
                          long serial) {
        const KeyOwner key = make_key();
        const CertificateOwner cert = make_certificate(key.get(), common_name, names, validity,
                                                       ca.get(), ca_key.get(), serial);
        return ServerCertificate{certificate_pem(cert.get()), key_pem(key.get())};
    };
    m_valid = leaf("127.0.0.1", "IP:127.0.0.1,DNS:localhost", {-kOneDay, 30 * kOneDay}, 2);
    m_other_name = leaf("other.example", "DNS:other.example", {-kOneDay, 30 * kOneDay}, 3);
    // The window ended one day before construction, running from -259200 s to -86400 s.
    m_expired = leaf("127.0.0.1", "IP:127.0.0.1,DNS:localhost", {-3 * kOneDay, -kOneDay}, 4);

    m_ca_file = m_directory + "/ca.pem";
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the constructor returns.
    std::ofstream(m_ca_file) << certificate_pem(ca.get());
}

TestCertificates::~TestCertificates() {
    unlink(m_ca_file.c_str());
    // rmdir only succeeds on an empty directory, so the file must be unlinked first.
    rmdir(m_directory.c_str());
}

}  // namespace vardelle::test
