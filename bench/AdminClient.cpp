/*
 * Sends GET and POST requests to a local HTTP server through one reused curl easy handle and reads
 * two counters out of its JSON answers. The public calls all end in call(), which sets the options
 * anew, gathers the body in the caller's string and accepts nothing but status 200. status() turns
 * such a body into ServerCounts, and awaitHeld() repeats status() by way of waitUntil().
 */
#include "AdminClient.h"

#include <curl/curl.h>

#include <cstdlib>

namespace mrv::bench {
namespace {

size_t collect(char* data, size_t size, size_t count, void* answer) {
  static_cast<std::string*>(answer)->append(data, size * count);
  // libcurl takes a count other than the one it offered as a write error and ends the transfer.
  return size * count;
}

}  // namespace

AdminClient::AdminClient(int port, long timeoutSeconds)
    : easy_(curl_easy_init()),
      timeoutSeconds_(timeoutSeconds),
      // The body is bytes, never a form: the server must not read parameters out of it.
      postHeaders_(curl_slist_append(nullptr, "Content-Type: application/octet-stream")),
      base_("http://127.0.0.1:" + std::to_string(port) + "/admin") {}

AdminClient::~AdminClient() {
  curl_easy_cleanup(easy_);
  curl_slist_free_all(static_cast<curl_slist*>(postHeaders_));
}

bool AdminClient::awaitHeld(int64_t requests, int64_t held, std::chrono::milliseconds timeout) {
  ServerCounts counts;
  return waitUntil(
      [&](const ServerCounts& seen) { return seen.requests >= requests && seen.held >= held; },
      timeout, counts);
}

bool AdminClient::call(bool post, const std::string& path, const std::string& body,
                       std::string& answer) {
  if (easy_ == nullptr) return false;
  answer.clear();
  const std::string url = base_ + path;
  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT, timeoutSeconds_);
  curl_easy_setopt(easy_, CURLOPT_PROXY, "");
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &answer);
  if (post) {
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, postHeaders_);
    // The size has to be set before COPYPOSTFIELDS, which copies that many bytes at once; without
    // it libcurl would measure the body with strlen() and cut it at its first zero byte.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else {
    // The handle keeps its options between calls, so a GET after a POST must drop the POST's
    // header list and method.
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  }
  long status = 0;
  return curl_easy_perform(easy_) == CURLE_OK &&
         curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
}

int64_t AdminClient::numberOf(const std::string& json, const std::string& key) {
  // The quotes and the colon belong to the search text, so "held" is not found inside a longer
  // key: from "held":3 the result is 3. An absent key gives -1, which status() reports as failure.
  const std::string quoted = "\"" + key + "\":";
  const size_t at = json.find(quoted);
  if (at == std::string::npos) return -1;
  return std::strtoll(json.c_str() + at + quoted.size(), nullptr, 10);
}

bool AdminClient::status(ServerCounts& counts) {
  std::string answer;
  if (!call(false, "/status", "", answer)) return false;
  counts.requests = numberOf(answer, "requests");
  counts.held = numberOf(answer, "held");
  return counts.requests >= 0 && counts.held >= 0;
}

bool AdminClient::publish(const std::string& pulse) {
  std::string answer;
  return call(true, "/publish", pulse, answer);
}

bool AdminClient::order(const std::string& step) {
  std::string answer;
  return call(true, "/order?client=all", step, answer);
}

}  // namespace mrv::bench
