#include "support/http_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/paths.h"

namespace testsupport {

namespace {

std::string makeTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-http-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("self-signed certificate: ") + what);
}

}  // namespace

void WriteSelfSignedCert(const std::string& certPath, const std::string& keyPath) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key");
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  check(x != nullptr, "X509_new");
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
  X509_set_pubkey(x.get(), key.get());
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quarn test"), -1,
                             -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(x.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  check(X509_sign(x.get(), key.get(), EVP_sha256()) > 0, "sign");
  FILE* f = std::fopen(certPath.c_str(), "w");
  check(f != nullptr, "open cert");
  PEM_write_X509(f, x.get());
  std::fclose(f);
  f = std::fopen(keyPath.c_str(), "w");
  check(f != nullptr, "open key");
  PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

HttpServer::HttpServer(ServerOptions opts) {
  dir_ = makeTempDir();
  writeRoutes();
  std::string script = std::string(QUARN_SOURCE_DIR) + "/tests/support/http_fixture.py";
  std::vector<std::string> args = {"python3",     script,          "--routes",   dir_ + "/routes.json",
                                   "--log",       dir_ + "/log",   "--port-file", dir_ + "/port"};
  if (opts.TLS) {
    cert_ = dir_ + "/cert.pem";
    WriteSelfSignedCert(cert_, dir_ + "/key.pem");
    args.insert(args.end(), {"--cert", cert_, "--key", dir_ + "/key.pem"});
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("python3", argv.data());
    _exit(127);
  }
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(dir_ + "/port");
    if (in >> port_ && port_ > 0) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("test HTTP server exited at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  throw std::runtime_error("test HTTP server did not start");
}

HttpServer::~HttpServer() {
  Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string HttpServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string HttpServer::URL() const { return (cert_.empty() ? "http://" : "https://") + HostPort(); }

void HttpServer::Set(const std::string& path, const Route& route) {
  routes_[path] = route;
  writeRoutes();
}

void HttpServer::Clear() {
  routes_.clear();
  writeRoutes();
}

void HttpServer::Reset() {
  Clear();
  std::error_code ec;
  std::filesystem::remove(dir_ + "/log", ec);
}

void HttpServer::writeRoutes() const {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [path, r] : routes_) {
    nlohmann::json o = {{"status", r.Status}, {"body", r.Body}};
    if (r.BodySize >= 0) o["body_size"] = r.BodySize;
    if (!r.Location.empty()) o["location"] = r.Location;
    if (r.ShortBody) o["short_body"] = true;
    if (r.Hang) o["hang"] = true;
    if (r.Drip) o["drip"] = true;
    j[path] = o;
  }
  // Replaced in one step: the server reads the file for every request.
  std::string tmp = dir_ + "/routes.json.tmp";
  WriteFile(tmp, j.dump());
  std::filesystem::rename(tmp, dir_ + "/routes.json");
}

std::vector<ReceivedRequest> HttpServer::Requests() const {
  std::vector<ReceivedRequest> out;
  std::ifstream in(dir_ + "/log");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    ReceivedRequest r;
    r.Method = j["method"];
    r.Path = j["path"];
    for (auto& [k, v] : j["headers"].items()) r.Headers[k] = v;
    out.push_back(std::move(r));
  }
  return out;
}

void HttpServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace testsupport
