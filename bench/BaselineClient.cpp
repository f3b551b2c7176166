/*
 * Replays one recorded request through libcurl's multi interface, one exchange at a time, and
 * keeps the sizes and the number of connects. run() repeats exchange(), which adds the easy handle
 * to the multi handle, lets drive() and awaitActivity() carry the transfer to its end, and removes
 * it again. Depending on the style, the options are set once before the loop or anew in each
 * exchange. Both handles live as long as the object, so the connection in the multi handle's cache
 * can be used again by the next exchange.
 */
#include "BaselineClient.h"

#include <curl/curl.h>
#include <sys/select.h>

#include <algorithm>
#include <cstring>

namespace mrv::bench {
namespace {

constexpr long kLongestWaitMs = 1000;
constexpr size_t kReceiveCapacity = 262144;
constexpr long kTimeoutSeconds = 300;

// Without a write callback libcurl would print the body to standard output. Returning the full
// length tells it that everything was taken.
size_t dropBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

CURLM* multiOf(void* handle) {
  return static_cast<CURLM*>(handle);
}
CURL* easyOf(void* handle) {
  return static_cast<CURL*>(handle);
}

// curl_easy_setopt is variadic and converts nothing, so `Value` must be exactly the type the
// option expects. That is why callers write 1L and long(...) rather than plain ints.
template <typename Value>
bool set(CURL* easy, CURLoption option, Value value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

// The recorded Host line, or one for 127.0.0.1.
std::string hostLine(const std::vector<std::string>& headers) {
  for (const std::string& line : headers) {
    // The name is compared without regard to case, and a line that is just "Host:" with nothing
    // after it is passed over.
    if (line.size() > 5 && strncasecmp(line.c_str(), "Host:", 5) == 0) return line;
  }
  return "Host: 127.0.0.1";
}

}  // namespace

BaselineClient::BaselineClient(int port, RecordedRequest request, Style style)
    : port_(port),
      request_(std::move(request)),
      style_(style),
      multi_(curl_multi_init()),
      easy_(curl_easy_init()) {
  // The buffer gets its full size here, so collect() never has to allocate during a measured
  // exchange.
  if (style_ == Style::kSameWork) received_.assign(kReceiveCapacity, 0);
}

BaselineClient::~BaselineClient() {
  // The easy handle refers to the header list without owning it, so the list is freed after the
  // handle is gone.
  curl_easy_cleanup(easyOf(easy_));
  curl_multi_cleanup(multiOf(multi_));
  curl_slist_free_all(static_cast<curl_slist*>(headerList_));
}

bool BaselineClient::configureOnce(std::string& error) {
  curl_slist* list = nullptr;
  for (const std::string& line : request_.headers) list = curl_slist_append(list, line.c_str());
  headerList_ = list;
  url_ = "http://127.0.0.1:" + std::to_string(port_) + request_.target;
  CURL* easy = easyOf(easy_);
  bool ok = set(easy, CURLOPT_URL, url_.c_str()) && set(easy, CURLOPT_HTTPHEADER, list) &&
            set(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) &&
            set(easy, CURLOPT_NOSIGNAL, 1L) && set(easy, CURLOPT_TIMEOUT, kTimeoutSeconds) &&
            set(easy, CURLOPT_WRITEFUNCTION, &dropBody);
  if (ok && request_.method == "POST") {
    // POSTFIELDS keeps the pointer and copies nothing. The body sits in the const member request_,
    // so it stays valid and unchanged for the client's whole life.
    ok = set(easy, CURLOPT_POSTFIELDSIZE, long(request_.body.size())) &&
         set(easy, CURLOPT_POSTFIELDS, request_.body.data());
  }
  if (!ok) error = "cannot set the baseline's options";
  return ok;
}

// The library's steps 5 to 8 of an exchange, with the recorded request's bytes.
bool BaselineClient::configureExchange() {
  const std::string host = hostLine(request_.headers);
  // The URL carries neither scheme nor port: libcurl falls back to HTTP for such a host, and
  // CURLOPT_PORT below supplies the port.
  url_ = "127.0.0.1" + request_.target;
  // The easy handle points at the freed list until CURLOPT_HTTPHEADER is set below, so no transfer
  // may start in between.
  curl_slist_free_all(static_cast<curl_slist*>(headerList_));
  curl_slist* list = nullptr;
  for (const std::string& line : request_.headers) {
    // The Host line is held back and appended after the loop: recorded lines A, Host, B are sent
    // as A, B, Host.
    if (line != host) list = curl_slist_append(list, line.c_str());
  }
  list = curl_slist_append(list, host.c_str());
  headerList_ = list;
  CURL* easy = easyOf(easy_);
  const bool method = request_.method == "POST"
                          ? set(easy, CURLOPT_POST, 1L) &&
                                set(easy, CURLOPT_POSTFIELDSIZE, long(request_.body.size())) &&
                                set(easy, CURLOPT_POSTFIELDS, request_.body.data())
                          : set(easy, CURLOPT_HTTPGET, 1L);
  return list != nullptr && method &&
         set(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) &&
         set(easy, CURLOPT_URL, url_.c_str()) && set(easy, CURLOPT_TIMEOUT, kTimeoutSeconds) &&
         set(easy, CURLOPT_NOSIGNAL, 1L) && set(easy, CURLOPT_PORT, long(port_)) &&
         set(easy, CURLOPT_HTTPHEADER, list) && set(easy, CURLOPT_WRITEFUNCTION, &collect) &&
         set(easy, CURLOPT_WRITEDATA, this) && set(easy, CURLOPT_HEADERFUNCTION, &lookForVia) &&
         set(easy, CURLOPT_HEADERDATA, this);
}

// The zero-time select on the socket the last exchange used.
bool BaselineClient::keptSocketGone() {
  if (keptSocket_ < 0) return false;
  fd_set readSet, writeSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_SET(keptSocket_, &readSet);
  FD_SET(keptSocket_, &writeSet);
  timeval now{0, 0};
  // With a zero timeout select() returns at once. A negative result means an error, such as a
  // descriptor that has been closed; a socket that is merely idle gives 0 and counts as still
  // there.
  return select(keptSocket_ + 1, &readSet, &writeSet, nullptr, &now) < 0;
}

size_t BaselineClient::collect(char* data, size_t size, size_t count, void* client) {
  auto* self = static_cast<BaselineClient*>(client);
  const size_t length = size * count;
  // A piece is stored whole or not at all: with 262000 of the 262144 bytes used, a piece of 200 is
  // left out. The full length is returned in both cases, because a smaller number would make
  // libcurl fail the transfer.
  if (length <= self->received_.size() - self->receivedUsed_) {
    std::memcpy(self->received_.data() + self->receivedUsed_, data, length);
    self->receivedUsed_ += length;
  }
  return length;
}

// libcurl calls this once for each complete header line, so a comparison at the start of `data`
// looks at the header's name.
size_t BaselineClient::lookForVia(char* data, size_t size, size_t count, void* client) {
  auto* self = static_cast<BaselineClient*>(client);
  const size_t length = size * count;
  if (self->viaUsed_ + length <= sizeof self->via_ && length > 6 &&
      std::memcmp(data, "Via", 3) == 0) {
    std::memcpy(self->via_, data + 6, length - 6);
    self->viaUsed_ = length - 6;
  }
  return length;
}

bool BaselineClient::run(const std::function<bool(uint64_t)>& more, ExchangeMarks& marks,
                         std::string& error) {
  if (multi_ == nullptr || easy_ == nullptr) {
    error = "libcurl gave no handles";
    return false;
  }
  if (style_ == Style::kOptionsOnce && !configureOnce(error)) return false;
  // `more` is first asked with 0, before any exchange, so a run may end without sending anything.
  // An exchange that fails is not counted in `marks`.
  for (uint64_t done = 0; more(done); ++done) {
    if (!exchange(error)) return false;
    marks.count();
  }
  return true;
}

bool BaselineClient::exchange(std::string& error) {
  CURLM* multi = multiOf(multi_);
  CURL* easy = easyOf(easy_);
  if (style_ == Style::kSameWork) {
    if (keptSocketGone()) {
      error = "the kept socket vanished";
      return false;
    }
    // Clearing just the used part keeps the cost in line with the answer: after a body of 900
    // bytes, 900 bytes are zeroed and not the whole buffer.
    std::memset(received_.data(), 0, receivedUsed_);
    receivedUsed_ = 0;
    std::memset(via_, 0, viaUsed_);
    viaUsed_ = 0;
    if (!configureExchange()) {
      error = "cannot set the baseline's options";
      return false;
    }
  }
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    error = "curl_multi_add_handle failed";
    return false;
  }
  const bool done = drive(error);
  // The handle is removed after a failure too. Removing and adding it again is what makes libcurl
  // start a new transfer on it.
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
  // A count of zero running transfers says that the transfer ended, not how; the result is in this
  // message. It has to be read before exchange() removes the handle, which discards it.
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
  // libcurl reports -1 when it has no timer, and that becomes a full turn of 1000 ms, as does
  // anything longer. A timeout of 250 becomes a timeval of 0 s and 250000 us.
  if (timeout < 0 || timeout > kLongestWaitMs) timeout = kLongestWaitMs;
  // No socket to watch and a timer already due: go straight back to curl_multi_perform.
  if (highest < 0 && timeout == 0) return true;
  timeval wait{timeout / 1000, (timeout % 1000) * 1000};
  const int ready = select(highest + 1, &readSet, &writeSet, &exceptSet, &wait);
  if (ready > 0 && style_ == Style::kSameWork) {
    // The lowest ready descriptor is remembered for keptSocketGone() to test before the next
    // exchange.
    for (int fd = 0; fd <= highest; ++fd) {
      if (FD_ISSET(fd, &readSet) || FD_ISSET(fd, &writeSet)) {
        keptSocket_ = fd;
        break;
      }
    }
  }
  // A select() that timed out (0) is a success, since libcurl must be called again to serve its
  // timers.
  return ready >= 0;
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
  // NUM_CONNECTS covers the last transfer alone and is 0 when the connection was reused, so it is
  // summed while the sizes are overwritten. A run that keeps one connection throughout ends with
  // 1.
  connections_ += connects;
}

}  // namespace mrv::bench
