/* mrv-bench-curlhost PORT TARGET [HEADER...]: the least a libcurl long-poll does, as the peer of
 * mrv-bench-libhost. One multi handle, one request (GET 127.0.0.1:PORT TARGET with the given
 * header lines) waited on with curl_multi_poll in turns of at most a second, as the library's
 * worker waits; the bench's commands (HostUsage.h) come in on standard input, watched by the
 * same poll. A finished request is sent again. Prints first:
 *   start_ns T    before curl_global_init
 *   ready         once the request is on its way */
#define _GNU_SOURCE
#include <curl/curl.h>
#include <stdio.h>
#include <unistd.h>

#include "HostUsage.h"

enum { TURN_MS = 1000 };

static size_t drop(char* data, size_t size, size_t count, void* user) {
  (void)data;
  (void)user;
  return size * count;
}

static CURL* make_request(const char* url, struct curl_slist* headers) {
  CURL* easy = curl_easy_init();
  if (!easy) return NULL;
  curl_easy_setopt(easy, CURLOPT_URL, url);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &drop);
  return easy;
}

/* Sends the request again whenever one has finished. */
static void renew_finished(CURLM* multi) {
  int pending = 0;
  CURLMsg* message;
  while ((message = curl_multi_info_read(multi, &pending)) != NULL) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    curl_multi_remove_handle(multi, easy);
    curl_multi_add_handle(multi, easy);
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: mrv-bench-curlhost PORT TARGET [HEADER...]\n");
    return 2;
  }
  const int64_t start = host_now_ns();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  char url[8192];
  snprintf(url, sizeof url, "http://127.0.0.1:%s%s", argv[1], argv[2]);
  struct curl_slist* headers = NULL;
  for (int i = 3; i < argc; ++i) headers = curl_slist_append(headers, argv[i]);
  CURLM* multi = curl_multi_init();
  CURL* easy = make_request(url, headers);
  if (!multi || !easy || curl_multi_add_handle(multi, easy) != CURLM_OK) {
    fprintf(stderr, "mrv-bench-curlhost: libcurl gave no handles\n");
    return 1;
  }
  int running = 0;
  curl_multi_perform(multi, &running);
  printf("start_ns %lld\nready\n", (long long)start);
  fflush(stdout);
  for (;;) {
    struct curl_waitfd input = {.fd = STDIN_FILENO, .events = CURL_WAIT_POLLIN};
    curl_multi_poll(multi, &input, 1, TURN_MS, NULL);
    if (input.revents && !host_serve_command()) break;
    curl_multi_perform(multi, &running);
    renew_finished(multi);
  }
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  curl_global_cleanup();
  return 0;
}
