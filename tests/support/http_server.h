#pragma once
// A real HTTP (or HTTPS) server on 127.0.0.1 for the tests that fetch:
// tests/support/http_fixture.py run by python3 on a free port. Routes can be
// changed while it runs; every request it received can be read back.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct Route {
  int Status = 200;
  std::string Body;
  long long BodySize = -1;  // >= 0: that many "x" bytes instead of Body
  std::string Location;     // Location header when not empty
  bool ShortBody = false;   // announce more bytes than are sent, then close
  bool Hang = false;        // accept the request and never answer
  bool Drip = false;        // send the body one byte a second
};

inline Route Reply(std::string body, int status = 200) {
  Route r;
  r.Status = status;
  r.Body = std::move(body);
  return r;
}
inline Route SizedReply(long long size, int status = 200) {
  Route r;
  r.Status = status;
  r.BodySize = size;
  return r;
}
inline Route Redirect(int status, std::string location) {
  Route r;
  r.Status = status;
  r.Location = std::move(location);
  return r;
}
inline Route Hanging() {
  Route r;
  r.Hang = true;
  return r;
}
inline Route Dripping(std::string body) {
  Route r = Reply(std::move(body));
  r.Drip = true;
  return r;
}
inline Route TruncatedReply(std::string body) {
  Route r = Reply(std::move(body));
  r.ShortBody = true;
  return r;
}

struct ReceivedRequest {
  std::string Method;
  std::string Path;                            // as on the request line (query included)
  std::map<std::string, std::string> Headers;  // names in lower case
};

struct ServerOptions {
  bool TLS = false;  // serve HTTPS with a fresh self-signed certificate
};

class HttpServer {
 public:
  explicit HttpServer(ServerOptions opts = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const { return port_; }
  // "127.0.0.1:port".
  std::string HostPort() const;
  // "http://127.0.0.1:port" (https with TLS).
  std::string URL() const;
  // PEM file of the certificate (TLS only), for SSL_CERT_FILE.
  const std::string& CertFile() const { return cert_; }

  // Routes by request path: the full path with its query is tried first,
  // then the path without it. Anything else gets 404.
  void Set(const std::string& path, const Route& route);
  void Clear();
  // Clears the routes and the log of requests: a server shared by the tests
  // of a suite starts each test afresh.
  void Reset();
  std::vector<ReceivedRequest> Requests() const;
  // Ends the server; later requests find nothing listening.
  void Stop();
  bool Running() const { return pid_ > 0; }

 private:
  void writeRoutes() const;

  std::string dir_;
  std::string cert_;
  std::map<std::string, Route> routes_;
  int pid_ = -1;
  int port_ = 0;
};

// One server for all the tests of a suite, so that a suite starts python
// once: Start in SetUpTestSuite, End in TearDownTestSuite, and Fresh for
// each test, which clears routes and log (and starts a new server when a
// test stopped the last one).
class SharedHttpServer {
 public:
  explicit SharedHttpServer(ServerOptions opts = {}) : opts_(opts) {}
  void Start() { server_ = std::make_unique<HttpServer>(opts_); }
  void End() { server_.reset(); }
  HttpServer& Fresh() {
    if (!server_ || !server_->Running()) {
      Start();
    } else {
      server_->Reset();
    }
    return *server_;
  }

 private:
  ServerOptions opts_;
  std::unique_ptr<HttpServer> server_;
};

// Writes a self-signed certificate for 127.0.0.1 and localhost (valid from a
// day ago for a day) and its private key as PEM files.
void WriteSelfSignedCert(const std::string& certPath, const std::string& keyPath);

}  // namespace testsupport
