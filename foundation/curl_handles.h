#pragma once
// Owners of libcurl's easy handles and header lists; nothing else frees them.
#include <memory>

#include <curl/curl.h>

struct CurlEasyDeleter {
  void operator()(CURL* handle) const {
    if (handle) curl_easy_cleanup(handle);
  }
};
using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const {
    if (list) curl_slist_free_all(list);
  }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;
