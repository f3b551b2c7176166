/* The HTTP side of mrv-bench-server: finds where each request ends (its head, then as many body
 * bytes as Content-Length says) and answers or holds it. Nothing else of the request is read. */
#define _GNU_SOURCE
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include "BenchServer.h"

/* A head larger than this is no client of ours. */
enum { LONGEST_HEAD = 65536 };

static size_t content_length(const char* head, size_t length) {
  static const char name[] = "\r\ncontent-length:";
  const size_t name_length = sizeof name - 1;
  for (size_t at = 0; at + name_length <= length; ++at) {
    if (head[at] == '\r' && strncasecmp(head + at, name, name_length) == 0) {
      return (size_t)strtoull(head + at + name_length, NULL, 10);
    }
  }
  return 0;
}

/* The length of the first complete request in `input`, or 0 when it has not all arrived. */
static size_t complete_request(const struct bench_bytes* input, int* too_large) {
  const char* end = memmem(input->data, input->length, "\r\n\r\n", 4);
  if (!end) {
    *too_large = input->length > LONGEST_HEAD;
    return 0;
  }
  const size_t head = (size_t)(end - input->data) + 4;
  const size_t whole = head + content_length(input->data, head);
  return whole <= input->length ? whole : 0;
}

static void record(struct bench_server* server, const char* request, size_t length) {
  server->arrivals[server->requests % BENCH_ARRIVALS] = bench_now_ns();
  server->requests++;
  server->last_request.length = 0;
  bench_bytes_append(&server->last_request, request, length);
}

int bench_take_requests(struct bench_server* server, struct bench_link* link) {
  int too_large = 0;
  size_t length;
  while ((length = complete_request(&link->input, &too_large)) != 0) {
    record(server, link->input.data, length);
    bench_bytes_consume(&link->input, length);
    if (server->hold) {
      if (!link->held) server->held++;
      link->held = 1;
    } else if (bench_send(server, link, server->answer.data, server->answer.length) != 0) {
      return -1;
    }
  }
  return too_large ? -1 : 0;
}

size_t bench_answer_held(struct bench_server* server, const struct bench_bytes* response,
                         int64_t* first_ns, int64_t* last_ns) {
  size_t answered = 0;
  *first_ns = bench_now_ns();
  for (size_t i = 0; i < server->link_count; ++i) {
    struct bench_link* link = server->links[i];
    if (!link->held) continue;
    link->held = 0;
    server->held--;
    ++answered;
    /* Closed later, by the loop, when the socket reports the failure: links stay put here. */
    if (bench_send(server, link, response->data, response->length) != 0) {
      shutdown(link->fd, SHUT_RDWR);
    }
  }
  *last_ns = bench_now_ns();
  return answered;
}
