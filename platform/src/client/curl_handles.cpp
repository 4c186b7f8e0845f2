#include "curl_handles.hpp"

namespace platform::http {
namespace {

// Idle handles beyond this are closed instead of kept, with their connections.
constexpr size_t kMaxIdleHandles = 32;

void InitCurlOnce() {
  static const CURLcode kInitResult = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)kInitResult;  // a failed init shows up as curl_easy_init returning nullptr
}

}  // namespace

CurlHandles::CurlHandles() {
  InitCurlOnce();
  share_ = curl_share_init();
  if (share_ != nullptr) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlHandles::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlHandles::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

CurlHandles::~CurlHandles() {
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
  if (share_ != nullptr) curl_share_cleanup(share_);
}

CURL* CurlHandles::Acquire() {
  CURL* handle = nullptr;
  {
    std::lock_guard lock(pool_lock_);
    if (!idle_.empty()) {
      handle = idle_.back();  // the most recently used one holds the warmest connections
      idle_.pop_back();
    }
  }
  if (handle == nullptr) {
    handle = curl_easy_init();
    if (handle == nullptr) return nullptr;
  }
  curl_easy_reset(handle);  // options only: the connection cache stays
  if (share_ != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, share_);
  return handle;
}

void CurlHandles::Release(CURL* handle) {
  {
    std::lock_guard lock(pool_lock_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(handle);
}

void CurlHandles::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CurlHandles*>(self)->share_locks_[data].lock();
}

void CurlHandles::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlHandles*>(self)->share_locks_[data].unlock();
}

}  // namespace platform::http
