// Pieces of the web client's TLS path that need no request: freeing the
// OpenSSL objects a request holds, and the check that a certificate names
// a host.
#pragma once

struct ssl_ctx_st;
struct ssl_st;
struct x509_st;

// SSL_CTX_free; nothing for null.
void FreeTlsContext(ssl_ctx_st* context);
// Sends close_notify once without waiting (the socket may be non-blocking),
// then SSL_free; nothing for null.
void FreeTlsSession(ssl_st* session);
// True when host equals, byte for byte over the whole stored text, one of
// the certificate's subjectAltName DNS entries, an IP entry (host written
// as a dotted address, the entry's four bytes equal), or the first common
// name of its subject (taken as UTF-8). Case matters and "*" is a
// character like any other, so a name with an embedded NUL never matches.
// False for a null certificate or host.
bool CertificateNamesHost(x509_st* certificate, const char* host);
