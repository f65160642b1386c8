// libcurl, and the few OpenSSL calls that make a trust store for it, opened when the first
// request or trust store needs them (core/base/shared_library.h): with their dependencies they
// are a dozen libraries, and loading them at start cost the window about 6 ms.
#pragma once

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace lumenote::net {

struct CurlCalls {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

struct CryptoCalls {
  decltype(&::X509_STORE_new) store_new;
  decltype(&::X509_STORE_free) store_free;
  decltype(&::X509_STORE_add_cert) store_add_cert;
  decltype(&::X509_free) certificate_free;
  decltype(&::X509_check_purpose) check_purpose;
  decltype(&::BIO_new_mem_buf) bio_new_mem_buf;
  decltype(&::BIO_free) bio_free;
  decltype(&::PEM_read_bio_X509) read_certificate;
  decltype(&::ERR_peek_last_error) peek_last_error;
  decltype(&::ERR_clear_error) clear_error;
  decltype(&::SSL_CTX_set1_cert_store) set_cert_store;
};

// Null when the library, or one of the calls, cannot be found.
[[nodiscard]] const CurlCalls* curl_calls();
[[nodiscard]] const CryptoCalls* crypto_calls();

}  // namespace lumenote::net
