/*
 * Looks up libcurl and OpenSSL functions by name at run time and fills two tables of function
 * pointers for callers to go through. Each getter hands bind_once a lambda that opens its
 * libraries and reports success only if every name was bound, so one missing call makes the whole
 * table unavailable.
 */
#include "core/net/transfer_library.h"

#include "core/base/shared_library.h"

namespace lumenote::net {

const CurlCalls* curl_calls() {
  return bind_once<CurlCalls>([](CurlCalls& c) {
    // Static, so the library object outlives this lambda and the pointers taken from it stay
    // usable.
    static SharedLibrary library("libcurl.so.4");
    // The chain ends at the first missing name. A member added to CurlCalls needs its own bind
    // here, or it stays unbound while the lambda still reports success.
    return library.bind(c.global_init, "curl_global_init") && library.bind(c.easy_init, "curl_easy_init") &&
           library.bind(c.easy_setopt, "curl_easy_setopt") &&
           library.bind(c.easy_perform, "curl_easy_perform") &&
           library.bind(c.easy_getinfo, "curl_easy_getinfo") &&
           library.bind(c.easy_cleanup, "curl_easy_cleanup") &&
           library.bind(c.easy_strerror, "curl_easy_strerror") &&
           library.bind(c.slist_append, "curl_slist_append") &&
           library.bind(c.slist_free_all, "curl_slist_free_all");
  });
}

const CryptoCalls* crypto_calls() {
  return bind_once<CryptoCalls>([](CryptoCalls& c) {
    // libssl brings libcrypto, which holds every call here but the last.
    static SharedLibrary ssl("libssl.so.3");
    static SharedLibrary crypto("libcrypto.so.3");
    return crypto.bind(c.store_new, "X509_STORE_new") && crypto.bind(c.store_free, "X509_STORE_free") &&
           crypto.bind(c.store_add_cert, "X509_STORE_add_cert") &&
           crypto.bind(c.certificate_free, "X509_free") &&
           crypto.bind(c.check_purpose, "X509_check_purpose") &&
           crypto.bind(c.bio_new_mem_buf, "BIO_new_mem_buf") && crypto.bind(c.bio_free, "BIO_free") &&
           crypto.bind(c.read_certificate, "PEM_read_bio_X509") &&
           crypto.bind(c.peek_last_error, "ERR_peek_last_error") &&
           crypto.bind(c.clear_error, "ERR_clear_error") &&
           ssl.bind(c.set_cert_store, "SSL_CTX_set1_cert_store");
  });
}

}  // namespace lumenote::net
