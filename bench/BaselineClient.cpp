#include "BaselineClient.h"

#include <curl/curl.h>
#include <sys/select.h>

#include <algorithm>

namespace mrv::bench {
namespace {

constexpr long kLongestWaitMs = 1000;

size_t dropBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

CURLM* multiOf(void* handle) {
  return static_cast<CURLM*>(handle);
}
CURL* easyOf(void* handle) {
  return static_cast<CURL*>(handle);
}

}  // namespace

BaselineClient::BaselineClient(int port, RecordedRequest request)
    : url_("http://127.0.0.1:" + std::to_string(port) + request.target),
      request_(std::move(request)),
      multi_(curl_multi_init()),
      easy_(curl_easy_init()) {}

BaselineClient::~BaselineClient() {
  curl_easy_cleanup(easyOf(easy_));
  curl_multi_cleanup(multiOf(multi_));
  curl_slist_free_all(static_cast<curl_slist*>(headerList_));
}

bool BaselineClient::configure(std::string& error) {
  curl_slist* list = nullptr;
  for (const std::string& line : request_.headers) list = curl_slist_append(list, line.c_str());
  headerList_ = list;
  CURL* easy = easyOf(easy_);
  bool ok = curl_easy_setopt(easy, CURLOPT_URL, url_.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_TIMEOUT, 300L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &dropBody) == CURLE_OK;
  if (ok && request_.method == "POST") {
    ok = curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(request_.body.size())) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.data()) == CURLE_OK;
  }
  if (!ok) error = "cannot set the baseline's options";
  return ok;
}

bool BaselineClient::run(uint64_t count, ExchangeMarks& marks, std::string& error) {
  if (multi_ == nullptr || easy_ == nullptr) {
    error = "libcurl gave no handles";
    return false;
  }
  if (!configure(error)) return false;
  for (uint64_t done = 0; done < count; ++done) {
    if (!exchange(error)) return false;
    marks.count();
  }
  return true;
}

bool BaselineClient::exchange(std::string& error) {
  CURLM* multi = multiOf(multi_);
  CURL* easy = easyOf(easy_);
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    error = "curl_multi_add_handle failed";
    return false;
  }
  const bool done = drive(error);
  curl_multi_remove_handle(multi, easy);
  if (done) noteSizes();
  return done;
}

bool BaselineClient::drive(std::string& error) {
  CURLM* multi = multiOf(multi_);
  int running = 1;
  while (curl_multi_perform(multi, &running) == CURLM_OK && running != 0) {
    if (!awaitActivity()) break;
  }
  int pending = 0;
  CURLMsg* message = curl_multi_info_read(multi, &pending);
  long status = 0;
  curl_easy_getinfo(easyOf(easy_), CURLINFO_RESPONSE_CODE, &status);
  if (running == 0 && message != nullptr && message->msg == CURLMSG_DONE &&
      message->data.result == CURLE_OK && status == 200) {
    return true;
  }
  error = "baseline exchange failed (HTTP status " + std::to_string(status) + ")";
  return false;
}

bool BaselineClient::awaitActivity() {
  CURLM* multi = multiOf(multi_);
  fd_set readSet, writeSet, exceptSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&exceptSet);
  int highest = -1;
  long timeout = -1;
  if (curl_multi_fdset(multi, &readSet, &writeSet, &exceptSet, &highest) != CURLM_OK ||
      curl_multi_timeout(multi, &timeout) != CURLM_OK) {
    return false;
  }
  if (timeout < 0 || timeout > kLongestWaitMs) timeout = kLongestWaitMs;
  if (highest < 0 && timeout == 0) return true;
  timeval wait{timeout / 1000, (timeout % 1000) * 1000};
  return select(highest + 1, &readSet, &writeSet, &exceptSet, &wait) >= 0;
}

void BaselineClient::noteSizes() {
  CURL* easy = easyOf(easy_);
  long requestSize = 0;
  long headerSize = 0;
  curl_off_t bodySize = 0;
  long connects = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestSize);
  curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerSize);
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &bodySize);
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
  requestBytes_ = requestSize;
  responseBytes_ = headerSize + bodySize;
  connections_ += connects;
}

}  // namespace mrv::bench
