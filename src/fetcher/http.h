#pragma once
// One GET over libcurl, with the policy every fetch shares: TLS always
// verified (SSL_CERT_FILE and SSL_CERT_DIR honoured), http and https only,
// a proxy chosen per request, redirects followed by hand so that the
// credential headers are dropped as soon as a redirect leaves the origin
// (scheme, host and port) of the first URL, and the body cut off at
// MaxBodyBytes while it is being read.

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

// GETs url. credentials are sent only to the origin of url; proxy is the
// configured proxy URL ("" or unparsable: the proxy environment variables).
std::expected<httpResponse, httpError> httpGet(const std::string& url, const httpHeaders& credentials,
                                               const std::string& proxy);

// Whether text parses as a proxy URL (which may omit its scheme).
bool validProxyURL(const std::string& text);

// Fails with the parser's complaint when url is not an absolute URL.
util::Status checkURL(const std::string& url);

// The host part of url: name, and ":port" when the URL gives one.
std::string urlHostPort(const std::string& url);

}  // namespace fetcher
