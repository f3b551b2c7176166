/*
 * Sends one HTTP GET through libcurl and keeps only the status of the answer. The constructor
 * prepares the handles, run() drives the transfer and then frees them, and stop() ends it early
 * through a flag and a wakeup. Since run() leaves no handles behind, an object serves a single
 * request.
 */
#include "CurlLongPoll.h"

#include <curl/curl.h>

namespace mrv::bench {
namespace {

constexpr int kTurnMs = 1000;

size_t dropBody(char*, size_t size, size_t count, void*) {
  // Any other count would make libcurl end the transfer with a write error.
  return size * count;
}

}  // namespace

CurlLongPoll::CurlLongPoll(int port, const RecordedRequest& request)
    : multi_(curl_multi_init()),
      easy_(curl_easy_init()),
      url_("http://127.0.0.1:" + std::to_string(port) + request.target) {
  curl_slist* list = nullptr;
  for (const std::string& line : request.headers) list = curl_slist_append(list, line.c_str());
  headers_ = list;
  CURL* easy = static_cast<CURL*>(easy_);
  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &dropBody);
}

CurlLongPoll::~CurlLongPoll() {
  release();
}

void CurlLongPoll::release() {
  // stop() takes the same lock, so it wakes either a live multi handle or none.
  std::lock_guard<std::mutex> lock(handles_);
  if (easy_ != nullptr && multi_ != nullptr) {
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy_));
  }
  curl_easy_cleanup(static_cast<CURL*>(easy_));
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
  easy_ = multi_ = headers_ = nullptr;
}

long CurlLongPoll::run() {
  CURLM* multi = static_cast<CURLM*>(multi_);
  CURL* easy = static_cast<CURL*>(easy_);
  long status = 0;
  if (multi == nullptr || easy == nullptr || curl_multi_add_handle(multi, easy) != CURLM_OK) {
    return 0;
  }
  int running = 1;
  while (!stopping_.load() && running != 0 && curl_multi_perform(multi, &running) == CURLM_OK &&
         running != 0) {
    curl_multi_poll(multi, nullptr, 0, kTurnMs, nullptr);
  }
  // A transfer that broke before any status line also ends here, with status still 0.
  if (running == 0) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  release();
  return status;
}

void CurlLongPoll::stop() {
  // Set before the wakeup, so the loop sees it once curl_multi_poll returns.
  stopping_ = true;
  std::lock_guard<std::mutex> lock(handles_);
  if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

}  // namespace mrv::bench
