/* mrv-bench-server [--hold] [--frame FILE] [--pulse FILE]
 *
 * Listens on two free ports of 127.0.0.1 and prints "ports http=P control=C" on standard
 * output. Without --hold every request is answered at once with the frame in FILE; with it every
 * request is held until a control command answers it. Ends on SIGTERM, on the control command
 * "quit", or when the process that started it ends. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "BenchServer.h"

enum { READ_CHUNK = 65536, MAX_EVENTS = 256, BACKLOG = 4096 };

int64_t bench_now_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

/* Capacity starts at 1024 and doubles until the new bytes fit: with 1000 bytes held and 3000 to
   add, 1024 becomes 2048 and then 4096. When realloc fails, the old block and its length stay as
   they were. */
int bench_bytes_append(struct bench_bytes* bytes, const void* data, size_t length) {
  if (bytes->length + length > bytes->capacity) {
    size_t capacity = bytes->capacity ? bytes->capacity : 1024;
    while (capacity < bytes->length + length) capacity *= 2;
    char* grown = realloc(bytes->data, capacity);
    if (!grown) return -1;
    bytes->data = grown;
    bytes->capacity = capacity;
  }
  memcpy(bytes->data + bytes->length, data, length);
  bytes->length += length;
  return 0;
}

/* Moves the remaining bytes to the front, so the next request or command always begins at data.
   The ranges may overlap, hence memmove. length must not exceed bytes->length; the capacity is
   kept for later input. */
void bench_bytes_consume(struct bench_bytes* bytes, size_t length) {
  memmove(bytes->data, bytes->data + length, bytes->length - length);
  bytes->length -= length;
}

/* EPOLLOUT is armed only while output is queued. The epoll set is level-triggered and an idle
   socket is nearly always writable, so leaving it armed would wake the loop without pause. The
   early return saves a system call when nothing changes. */
static void watch_output(struct bench_server* server, struct bench_link* link, int on) {
  if (link->watching_output == on) return;
  struct epoll_event event = {.events = EPOLLIN | (on ? EPOLLOUT : 0), .data.ptr = link};
  epoll_ctl(server->epoll_fd, EPOLL_CTL_MOD, link->fd, &event);
  link->watching_output = on;
}

/* Writes what the socket takes of the queued output; -1 when the link failed. */
static int flush_output(struct bench_server* server, struct bench_link* link) {
  struct bench_bytes* out = &link->output;
  while (link->output_sent < out->length) {
    const ssize_t sent = send(link->fd, out->data + link->output_sent,
                              out->length - link->output_sent, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (sent <= 0) return -1;
    link->output_sent += (size_t)sent;
  }
  /* Sent bytes stay at the front of the buffer until everything has gone out. Only then do both
     counters return to zero, and the zero length lets bench_send write directly again. */
  if (link->output_sent == out->length) {
    out->length = 0;
    link->output_sent = 0;
  }
  watch_output(server, link, out->length != 0);
  return 0;
}

int bench_send(struct bench_server* server, struct bench_link* link, const void* data,
               size_t length) {
  /* A direct write is allowed only with an empty queue; otherwise the new bytes would overtake
     those still waiting. */
  if (link->output.length == 0) {
    /* The usual case: the whole response goes out in one call, with no copy. */
    const ssize_t sent = send(link->fd, data, length, MSG_NOSIGNAL);
    if (sent == (ssize_t)length) return 0;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    /* Only the rest is queued: if the socket takes 600 of 1000 bytes, the last 400 are appended. A
       full socket or an interrupted call counts as 0 bytes taken. */
    const size_t done = sent > 0 ? (size_t)sent : 0;
    data = (const char*)data + done;
    length -= done;
  }
  if (bench_bytes_append(&link->output, data, length) != 0) return -1;
  return flush_output(server, link);
}

/* Returns NULL on failure and leaves fd open, so closing it stays with the caller. Listeners are
   watched by epoll but get no place in server->links, so loops over that array meet connections
   only. */
static struct bench_link* new_link(struct bench_server* server, int fd, enum bench_link_kind kind) {
  struct bench_link* link = calloc(1, sizeof *link);
  if (!link) return NULL;
  link->fd = fd;
  link->kind = kind;
  struct epoll_event event = {.events = EPOLLIN, .data.ptr = link};
  if (epoll_ctl(server->epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
    free(link);
    return NULL;
  }
  if (kind == LINK_HTTP || kind == LINK_CONTROL) {
    if (server->link_count == server->link_capacity) {
      const size_t capacity = server->link_capacity ? server->link_capacity * 2 : 64;
      struct bench_link** grown = realloc(server->links, capacity * sizeof *grown);
      if (!grown) {
        /* The epoll entry holds a pointer to link, so it must go before link is freed. */
        epoll_ctl(server->epoll_fd, EPOLL_CTL_DEL, fd, NULL);
        free(link);
        return NULL;
      }
      server->links = grown;
      server->link_capacity = capacity;
    }
    link->slot = server->link_count;
    server->links[server->link_count++] = link;
  }
  return link;
}

/* Takes connections only, since a listener has no slot of its own. The held and waits counts drop
   first, because the control commands and the deadline search rely on them. The last link then
   fills the gap: closing slot 0 of three moves the link in slot 2 to slot 0. This changes the
   array's order, so a loop over links must not close one midway. */
void bench_close(struct bench_server* server, struct bench_link* link) {
  if (link->held) server->held--;
  if (link->wait != WAIT_NONE) server->waits--;
  epoll_ctl(server->epoll_fd, EPOLL_CTL_DEL, link->fd, NULL);
  close(link->fd);
  struct bench_link* last = server->links[--server->link_count];
  server->links[link->slot] = last;
  last->slot = link->slot;
  free(link->input.data);
  free(link->output.data);
  free(link);
}

static int listen_on_loopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  /* sin_port stays 0, so the kernel picks a free port at bind, and getsockname reads it back. */
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t length = sizeof address;
  const int yes = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      bind(fd, (struct sockaddr*)&address, length) != 0 || listen(fd, BACKLOG) != 0 ||
      getsockname(fd, (struct sockaddr*)&address, &length) != 0) {
    perror("mrv-bench-server: listen");
    exit(2);
  }
  *port = ntohs(address.sin_port);
  return fd;
}

static void accept_all(struct bench_server* server, struct bench_link* listener) {
  const enum bench_link_kind kind = listener->kind == LINK_HTTP_LISTENER ? LINK_HTTP : LINK_CONTROL;
  for (;;) {
    /* Accepted sockets do not inherit the listener's non-blocking flag on Linux, so it is asked
       for again. The loop ends when the queue is empty and accept4 fails. */
    const int fd = accept4(listener->fd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!new_link(server, fd, kind)) close(fd);
  }
}

/* Reads what the socket has; -1 when the peer closed or the link failed. */
static int read_input(struct bench_link* link) {
  char chunk[READ_CHUNK];
  for (;;) {
    const ssize_t got = recv(link->fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (got <= 0) return -1;
    if (bench_bytes_append(&link->input, chunk, (size_t)got) != 0) return -1;
    /* A short read means the socket was drained, which saves a further recv. Data that arrives
       afterwards is reported again by the level-triggered epoll. */
    if ((size_t)got < sizeof chunk) return 0;
  }
}

/* Queued output goes first, and input is read only if that worked. Closing comes last because it
   frees link. A batch holds at most one event for each socket, and only the event's own link is
   closed here, so later events in the batch still point to live links. */
static void on_event(struct bench_server* server, struct bench_link* link, uint32_t events) {
  if (link->kind == LINK_HTTP_LISTENER || link->kind == LINK_CONTROL_LISTENER) {
    accept_all(server, link);
    return;
  }
  int failed = (events & EPOLLOUT) && flush_output(server, link) != 0;
  if (!failed && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
    failed = read_input(link) != 0;
    /* What arrived before the peer closed still counts. */
    const int taken = link->kind == LINK_HTTP ? bench_take_requests(server, link)
                                              : bench_take_commands(server, link);
    failed = failed || taken != 0;
  }
  if (failed) bench_close(server, link);
}

static void on_signal(int number) {
  (void)number;
  /* _exit may be called from a signal handler, unlike exit, which would run handlers and flush
     stdio. */
  _exit(0);
}

static void read_file(const char* path, struct bench_bytes* bytes) {
  FILE* file = fopen(path, "rb");
  if (!file) {
    perror(path);
    exit(2);
  }
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bench_bytes_append(bytes, chunk, got);
  fclose(file);
}

/* The HTTP response that carries `frame`. */
static void build_response(const struct bench_bytes* frame, struct bench_bytes* response) {
  char head[256];
  const int length = snprintf(head, sizeof head,
                              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                              "Content-Length: %zu\r\n\r\n",
                              frame->length);
  bench_bytes_append(response, head, (size_t)length);
  /* An empty file leaves frame->data null, so the copy is skipped and the response is a head with
     Content-Length: 0. */
  if (frame->length) bench_bytes_append(response, frame->data, frame->length);
}

static void parse_options(int argc, char** argv, struct bench_server* server) {
  for (int i = 1; i < argc; ++i) {
    struct bench_bytes frame = {0};
    if (strcmp(argv[i], "--hold") == 0) {
      server->hold = 1;
    } else if (strcmp(argv[i], "--frame") == 0 && i + 1 < argc) {
      read_file(argv[++i], &frame);
      build_response(&frame, &server->answer);
    } else if (strcmp(argv[i], "--pulse") == 0 && i + 1 < argc) {
      read_file(argv[++i], &frame);
      build_response(&frame, &server->pulse);
    } else {
      fprintf(stderr, "usage: mrv-bench-server [--hold] [--frame FILE] [--pulse FILE]\n");
      exit(2);
    }
    /* build_response has copied the bytes by now. For --hold the pointer is null, which free
       accepts. */
    free(frame.data);
  }
  if (!server->hold && server->answer.length == 0) {
    fprintf(stderr, "mrv-bench-server: --frame is needed unless --hold is given\n");
    exit(2);
  }
  static const char failure[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
  /* The array's closing NUL is not part of the response. */
  bench_bytes_append(&server->failure, failure, sizeof failure - 1);
}

/* Enough descriptors for a fleet of held clients. */
static void raise_descriptor_limit(void) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    /* A process may raise its soft limit up to the hard one without privileges. */
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

static void run(struct bench_server* server) {
  struct epoll_event events[MAX_EVENTS];
  while (!server->stopping) {
    /* The timeout is -1 when no wait is pending, so the loop sleeps until a socket has something
       to report. */
    const int timeout = bench_next_deadline_ms(server, bench_now_ns());
    const int count = epoll_wait(server->epoll_fd, events, MAX_EVENTS, timeout);
    if (count < 0 && errno != EINTR) {
      perror("mrv-bench-server: epoll_wait");
      exit(2);
    }
    for (int i = 0; i < count; ++i) on_event(server, events[i].data.ptr, events[i].events);
    /* Waits are checked after the whole batch, so a request that arrived in this turn can satisfy
       a wait at once. After an interrupted epoll_wait, count is -1, no event is handled and only
       the waits are checked. */
    bench_check_waits(server, bench_now_ns());
  }
}

int main(int argc, char** argv) {
  /* Static storage starts zeroed, which gives empty buffers, no links and zero counts without
     further setup. */
  static struct bench_server server;
  parse_options(argc, argv, &server);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGTERM, on_signal);
  signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();
  server.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  int http_port = 0;
  int control_port = 0;
  new_link(&server, listen_on_loopback(&http_port), LINK_HTTP_LISTENER);
  new_link(&server, listen_on_loopback(&control_port), LINK_CONTROL_LISTENER);
  /* Printed once both sockets listen, so a reader of this line can connect straight away; the
     backlog holds connections until the loop accepts them. */
  printf("ports http=%d control=%d\n", http_port, control_port);
  fflush(stdout);
  run(&server);
  return 0;
}
