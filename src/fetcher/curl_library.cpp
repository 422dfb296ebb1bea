#include "fetcher/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace fetcher {

namespace {

std::string dlproblem() {
  const char* e = dlerror();
  return e ? std::string(e) : std::string("unknown error");
}

template <class F>
bool resolve(void* lib, const char* name, F& slot, std::string& missing) {
  dlerror();
  void* p = dlsym(lib, name);
  if (p == nullptr) {
    if (missing.empty()) missing = name;
    return false;
  }
  slot = reinterpret_cast<F>(p);
  return true;
}

}  // namespace

util::Result<CurlLibrary> LoadCurl(const char* file) {
  void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return util::Fail("cannot load libcurl: " + dlproblem());
  CurlLibrary c;
  std::string missing;
  resolve(lib, "curl_global_init", c.GlobalInit, missing);
  resolve(lib, "curl_easy_init", c.EasyInit, missing);
  resolve(lib, "curl_easy_setopt", c.EasySetopt, missing);
  resolve(lib, "curl_easy_perform", c.EasyPerform, missing);
  resolve(lib, "curl_easy_getinfo", c.EasyGetinfo, missing);
  resolve(lib, "curl_easy_cleanup", c.EasyCleanup, missing);
  resolve(lib, "curl_easy_strerror", c.EasyStrerror, missing);
  resolve(lib, "curl_slist_append", c.SlistAppend, missing);
  resolve(lib, "curl_slist_free_all", c.SlistFreeAll, missing);
  resolve(lib, "curl_url", c.URL, missing);
  resolve(lib, "curl_url_set", c.URLSet, missing);
  resolve(lib, "curl_url_get", c.URLGet, missing);
  resolve(lib, "curl_url_cleanup", c.URLCleanup, missing);
  resolve(lib, "curl_url_strerror", c.URLStrerror, missing);
  resolve(lib, "curl_free", c.Free, missing);
  if (!missing.empty()) {
    // Too old a libcurl (curl_url_strerror came with 7.80.0), or not libcurl.
    dlclose(lib);
    return util::Fail("cannot use libcurl " + std::string(file) + ": it has no " + missing);
  }
  return c;
}

util::Result<const CurlLibrary*> Curl() {
  static std::once_flag once;
  static util::Result<CurlLibrary> loaded;
  std::call_once(once, [] {
    loaded = LoadCurl("libcurl.so.4");
    if (loaded && loaded->GlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      loaded = util::Fail("cannot initialise libcurl");
    }
  });
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace fetcher
