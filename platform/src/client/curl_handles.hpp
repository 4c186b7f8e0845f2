#pragma once
// libcurl resources of one client: a share object (DNS cache and TLS sessions) and a pool of easy
// handles. A handle keeps its open connections while it waits in the pool, so a thread that sends
// again reuses them. Connections themselves are not shared between handles: libcurl of this
// generation documents its shared connection cache as unsafe across concurrent threads.
#include <curl/curl.h>

#include <array>
#include <mutex>
#include <vector>

namespace platform::http {

class CurlHandles {
 public:
  CurlHandles();
  ~CurlHandles();
  CurlHandles(const CurlHandles&) = delete;
  CurlHandles& operator=(const CurlHandles&) = delete;

  // A handle reset to libcurl's defaults with the share attached; nullptr when libcurl cannot
  // make one. Give it back with Release.
  CURL* Acquire();
  void Release(CURL* handle);

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  std::mutex pool_lock_;
  std::vector<CURL*> idle_;
};

}  // namespace platform::http
