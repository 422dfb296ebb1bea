#pragma once
// One GET over libcurl, with the policy every fetch shares: TLS always
// verified (SSL_CERT_FILE and SSL_CERT_DIR honoured), http and https only,
// a proxy chosen per request, redirects followed by hand so that the
// credential headers are dropped as soon as a redirect leaves the origin
// (scheme, host and port) of the first URL, time limits on every exchange,
// and the body cut off at its size limit while it is being read.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace fetcher {

struct httpResponse {
  long Status = 0;
  std::string Body;
};

enum class httpFailure {
  Transport,  // no response: connection, TLS, bad URL, too many redirects
  Read,       // the response started but its body could not be read
  TooLarge,   // the body passed MaxBodyBytes
};

struct httpError {
  httpFailure Kind;
  std::string Message;  // the cause alone, without the request URL
};

using httpHeaders = std::vector<std::pair<std::string, std::string>>;

struct FetchLimits;

// GETs url. credentials are sent only to the origin of url; proxy is the
// configured proxy URL ("" or unparsable: the proxy environment variables).
// limits bound the time of the whole exchange, redirects included, and the
// size of the body.
std::expected<httpResponse, httpError> httpGet(const std::string& url, const httpHeaders& credentials,
                                               const std::string& proxy, const FetchLimits& limits);

// Whether the request for url would go through a proxy.
bool usesProxy(const std::string& url, const std::string& proxy);

// Whether two URLs name the same host and port (the scheme's default port
// when none is written), letter case aside.
bool sameHost(const std::string& a, const std::string& b);

// Whether url's host is this machine: localhost, 127.0.0.0/8 or ::1.
bool isLoopbackURL(const std::string& url);

// The lower-cased scheme of url, "" when it does not parse.
std::string urlScheme(const std::string& url);

// Whether text parses as a proxy URL (which may omit its scheme).
bool validProxyURL(const std::string& text);

// Fails with the parser's complaint when url is not an absolute URL.
util::Status checkURL(const std::string& url);

// The host part of url: name, and ":port" when the URL gives one.
std::string urlHostPort(const std::string& url);

}  // namespace fetcher
