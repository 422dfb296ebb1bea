#pragma once
// libcurl, loaded when the first URL is looked at rather than when quarn
// starts: linking it would bring its whole dependency tree (TLS, Kerberos,
// LDAP, SSH, ...) into every run, and most runs fetch nothing. The headers
// still give the types and constants; the functions come from this table.
//
//   util::Result<const fetcher::CurlLibrary*> curl = fetcher::Curl();
//   if (!curl) return util::FailWrap("fetching", curl.error());
//   CURL* h = (*curl)->EasyInit();

#include <curl/curl.h>

#include "util/error.h"

namespace fetcher {

// The libcurl functions quarn calls, resolved from one loaded library.
struct CurlLibrary {
  decltype(&curl_global_init) GlobalInit = nullptr;
  decltype(&curl_easy_init) EasyInit = nullptr;
  decltype(&curl_easy_setopt) EasySetopt = nullptr;
  decltype(&curl_easy_perform) EasyPerform = nullptr;
  decltype(&curl_easy_getinfo) EasyGetinfo = nullptr;
  decltype(&curl_easy_cleanup) EasyCleanup = nullptr;
  decltype(&curl_easy_strerror) EasyStrerror = nullptr;
  decltype(&curl_slist_append) SlistAppend = nullptr;
  decltype(&curl_slist_free_all) SlistFreeAll = nullptr;
  decltype(&curl_url) URL = nullptr;
  decltype(&curl_url_set) URLSet = nullptr;
  decltype(&curl_url_get) URLGet = nullptr;
  decltype(&curl_url_cleanup) URLCleanup = nullptr;
  decltype(&curl_url_strerror) URLStrerror = nullptr;
  decltype(&curl_free) Free = nullptr;
};

// Loads file (a shared library name as dlopen takes it) and resolves every
// function of the table; fails naming the file or the missing function. The
// library stays loaded; curl_global_init is not called.
util::Result<CurlLibrary> LoadCurl(const char* file);

// The process's libcurl ("libcurl.so.4"), loaded and globally initialised
// on the first call from any thread; later calls give the same answer.
util::Result<const CurlLibrary*> Curl();

}  // namespace fetcher
