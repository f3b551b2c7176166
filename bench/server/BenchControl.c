/* The control side of mrv-bench-server. One command a line; each gets one line back:
 *   status                 status requests=R held=H connections=C
 *   pulse                  sent count=N first_ns=T last_ns=U    (every held request gets the pulse)
 *   fail                   failed count=N                       (every held request gets HTTP 503)
 *   wait-held N MS         held count=H ok=1|0                  (once N are held, or after MS)
 *   wait-request N MS      request count=R ns=T ok=1|0          (once request N has arrived: its
 *                                                                time, 0 when too old to know)
 *   last-request           request bytes=L, then the L bytes of the last complete request
 *   quit                   (no answer; the server ends)
 * Anything else gets "error unknown command". */
#define _GNU_SOURCE
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "BenchServer.h"

static int reply(struct bench_server* server, struct bench_link* link, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

static int reply(struct bench_server* server, struct bench_link* link, const char* format, ...) {
  char line[256];
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  return bench_send(server, link, line, (size_t)length);
}

static int64_t arrival_of(const struct bench_server* server, uint64_t number) {
  if (number == 0 || number > server->requests || server->requests - number >= BENCH_ARRIVALS) {
    return 0;
  }
  return server->arrivals[(number - 1) % BENCH_ARRIVALS];
}

/* Answers the link's wait when it is due; 1 when it was answered. */
static int finish_wait(struct bench_server* server, struct bench_link* link, int64_t now_ns) {
  const int timed_out = now_ns >= link->wait_deadline_ns;
  if (link->wait == WAIT_HELD) {
    const int ok = server->held >= link->wait_target;
    if (!ok && !timed_out) return 0;
    link->wait = WAIT_NONE;
    server->waits--;
    reply(server, link, "held count=%zu ok=%d\n", server->held, ok);
    return 1;
  }
  if (link->wait == WAIT_REQUEST) {
    const int ok = server->requests >= link->wait_target;
    if (!ok && !timed_out) return 0;
    link->wait = WAIT_NONE;
    server->waits--;
    reply(server, link, "request count=%llu ns=%lld ok=%d\n", (unsigned long long)server->requests,
          (long long)(ok ? arrival_of(server, link->wait_target) : 0), ok);
    return 1;
  }
  return 0;
}

static int start_wait(struct bench_server* server, struct bench_link* link,
                      enum bench_wait_kind kind, const char* arguments) {
  unsigned long long target = 0;
  long long milliseconds = 0;
  if (sscanf(arguments, "%llu %lld", &target, &milliseconds) != 2) {
    return reply(server, link, "error expected: COUNT MILLISECONDS\n");
  }
  link->wait = kind;
  server->waits++;
  link->wait_target = target;
  link->wait_deadline_ns = bench_now_ns() + milliseconds * 1000000LL;
  finish_wait(server, link, bench_now_ns());
  return 0;
}

static int send_last_request(struct bench_server* server, struct bench_link* link) {
  if (reply(server, link, "request bytes=%zu\n", server->last_request.length) != 0) return -1;
  if (server->last_request.length == 0) return 0;
  return bench_send(server, link, server->last_request.data, server->last_request.length);
}

static int answer_all(struct bench_server* server, struct bench_link* link,
                      const struct bench_bytes* response, const char* word) {
  int64_t first = 0;
  int64_t last = 0;
  const size_t count = bench_answer_held(server, response, &first, &last);
  return reply(server, link, "%s count=%zu first_ns=%lld last_ns=%lld\n", word, count,
               (long long)first, (long long)last);
}

static int run_command(struct bench_server* server, struct bench_link* link, char* line) {
  char* arguments = strchr(line, ' ');
  if (arguments) *arguments++ = '\0';
  if (strcmp(line, "status") == 0) {
    return reply(server, link, "status requests=%llu held=%zu connections=%zu\n",
                 (unsigned long long)server->requests, server->held, server->link_count);
  }
  if (strcmp(line, "pulse") == 0) {
    if (server->pulse.length == 0) return reply(server, link, "error no --pulse given\n");
    return answer_all(server, link, &server->pulse, "sent");
  }
  if (strcmp(line, "fail") == 0) return answer_all(server, link, &server->failure, "failed");
  if (strcmp(line, "wait-held") == 0 && arguments) {
    return start_wait(server, link, WAIT_HELD, arguments);
  }
  if (strcmp(line, "wait-request") == 0 && arguments) {
    return start_wait(server, link, WAIT_REQUEST, arguments);
  }
  if (strcmp(line, "last-request") == 0) return send_last_request(server, link);
  if (strcmp(line, "quit") == 0) {
    server->stopping = 1;
    return 0;
  }
  return reply(server, link, "error unknown command\n");
}

int bench_take_commands(struct bench_server* server, struct bench_link* link) {
  char* end;
  while (link->wait == WAIT_NONE &&
         (end = memchr(link->input.data, '\n', link->input.length)) != NULL) {
    const size_t length = (size_t)(end - link->input.data);
    char line[256];
    if (length >= sizeof line) return -1;
    memcpy(line, link->input.data, length);
    line[length] = '\0';
    if (length > 0 && line[length - 1] == '\r') line[length - 1] = '\0';
    bench_bytes_consume(&link->input, length + 1);
    if (run_command(server, link, line) != 0) return -1;
  }
  return 0;
}

void bench_check_waits(struct bench_server* server, int64_t now_ns) {
  if (server->waits == 0) return;
  for (size_t i = 0; i < server->link_count; ++i) {
    struct bench_link* link = server->links[i];
    /* A command that came in behind the finished wait runs now. */
    if (link->kind == LINK_CONTROL && link->wait != WAIT_NONE &&
        finish_wait(server, link, now_ns)) {
      bench_take_commands(server, link);
    }
  }
}

int bench_next_deadline_ms(const struct bench_server* server, int64_t now_ns) {
  int64_t soonest = -1;
  if (server->waits == 0) return -1;
  for (size_t i = 0; i < server->link_count; ++i) {
    const struct bench_link* link = server->links[i];
    if (link->kind != LINK_CONTROL || link->wait == WAIT_NONE) continue;
    const int64_t left = link->wait_deadline_ns - now_ns;
    if (soonest < 0 || left < soonest) soonest = left > 0 ? left : 0;
  }
  return soonest < 0 ? -1 : (int)((soonest + 999999) / 1000000);
}
