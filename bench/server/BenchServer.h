/* mrv-bench-server: the bench's own update server. One thread, one epoll loop, no work per
 * request beyond finding its end: every request is answered at once with a fixed frame, or held
 * until a control command answers every held request at once (a pulse, or HTTP 503).
 *
 * A second listening port takes control connections, one command a line (BenchControl.c). The
 * times it reports are CLOCK_MONOTONIC nanoseconds, comparable with the clients' on the same
 * machine. Everything here runs on the one thread. */
#ifndef MRV_BENCH_SERVER_H
#define MRV_BENCH_SERVER_H

#include <stddef.h>
#include <stdint.h>

enum bench_link_kind { LINK_HTTP_LISTENER, LINK_CONTROL_LISTENER, LINK_HTTP, LINK_CONTROL };

enum bench_wait_kind { WAIT_NONE, WAIT_HELD, WAIT_REQUEST };

struct bench_bytes {
  char* data;
  size_t length;
  size_t capacity;
};

/* One socket of the loop: a listener, a client's HTTP connection or a control connection. */
struct bench_link {
  int fd;
  enum bench_link_kind kind;
  struct bench_bytes input;
  struct bench_bytes output;
  size_t output_sent;
  int watching_output; /* EPOLLOUT is armed */
  int held;            /* an HTTP request waits for its answer */
  size_t slot;         /* place in bench_server.links */
  /* A control command that answers once its condition holds or its time is up. */
  enum bench_wait_kind wait;
  uint64_t wait_target;
  int64_t wait_deadline_ns;
};

#define BENCH_ARRIVALS 4096

struct bench_server {
  int epoll_fd;
  int hold;                   /* hold requests instead of answering them */
  struct bench_bytes answer;  /* the whole HTTP response to every request when not holding */
  struct bench_bytes pulse;   /* the response the pulse command sends to every held request */
  struct bench_bytes failure; /* the response of the fail command */
  struct bench_link** links;  /* HTTP and control connections */
  size_t link_count;
  size_t link_capacity;
  uint64_t requests;
  size_t held;
  size_t waits;                     /* control links with a wait pending */
  int64_t arrivals[BENCH_ARRIVALS]; /* time request n completed, at n % BENCH_ARRIVALS */
  struct bench_bytes last_request;
  int stopping;
};

int64_t bench_now_ns(void);

/* 0, or -1 when memory ran out. */
int bench_bytes_append(struct bench_bytes* bytes, const void* data, size_t length);
void bench_bytes_consume(struct bench_bytes* bytes, size_t length);

/* Queues bytes on a link and writes what the socket takes now; -1 when the link failed. */
int bench_send(struct bench_server* server, struct bench_link* link, const void* data,
               size_t length);
void bench_close(struct bench_server* server, struct bench_link* link);

/* Takes every complete request out of an HTTP link's input; -1 when the link must close. */
int bench_take_requests(struct bench_server* server, struct bench_link* link);
/* Sends `response` to every held request; the count, with the time just before the first and
 * just after the last write. */
size_t bench_answer_held(struct bench_server* server, const struct bench_bytes* response,
                         int64_t* first_ns, int64_t* last_ns);

/* Runs the commands complete in a control link's input; -1 when the link must close. */
int bench_take_commands(struct bench_server* server, struct bench_link* link);
/* Answers the waits whose condition holds or whose time is up. */
void bench_check_waits(struct bench_server* server, int64_t now_ns);
/* Milliseconds until the next wait's deadline; -1 when none waits. */
int bench_next_deadline_ms(const struct bench_server* server, int64_t now_ns);

#endif
