/*
 * Pairs each OpenSSL handle type with its matching free function through one overloaded deleter,
 * so every std::unique_ptr alias below releases its handle when it goes out of scope. Overload
 * resolution on the pointer type picks the call. An alias holding null, as when an OpenSSL
 * constructor fails, calls nothing.
 */
#pragma once
// Small owners for the OpenSSL handles the test servers use.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace vardelle::test {

struct OpenSslFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    void operator()(SSL* session) const { SSL_free(session); }
};

using KeyOwner = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using CertificateOwner = std::unique_ptr<X509, OpenSslFree>;
using ExtensionOwner = std::unique_ptr<X509_EXTENSION, OpenSslFree>;
using BioOwner = std::unique_ptr<BIO, OpenSslFree>;
using TlsContextOwner = std::unique_ptr<SSL_CTX, OpenSslFree>;
using TlsSessionOwner = std::unique_ptr<SSL, OpenSslFree>;

}  // namespace vardelle::test
