// A fleet of long-polling clients in one thread: `size` keep-alive connections to a server on
// 127.0.0.1, each sending a valid exchange request of its own (a guid per client) and, whenever
// an answer has come, the next one, which carries what the answer told as the library's would
// (the ciid, the QSTAT, the stream's time stamp), so the server holds every one of them between
// answers. Source addresses are spread over 127.0.0.2 and up, so a large fleet does not run
// out of local ports. Connections are opened a bounded number at a time (servers with a short
// listen queue drop the rest). Not thread-safe: one thread drives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mrvwire/strupdate.pb.h"

namespace mrv::bench {

class FleetClients {
 public:
  FleetClients(int port, int size);
  ~FleetClients();
  FleetClients(const FleetClients&) = delete;
  FleetClients& operator=(const FleetClients&) = delete;

  // Opens what is left to open and moves bytes for up to `waitMs`; false when the loop failed.
  bool pump(int waitMs);
  int connected() const { return connected_; }
  int failed() const { return failed_; }
  // Complete answers received since the fleet started, and when the last one came.
  int64_t answers() const { return answers_; }
  int64_t lastAnswerNs() const { return lastAnswerNs_; }
  // While held back, an answered client sends nothing until renew(): so a fan-out measures the
  // server, not this loop's work on the next requests.
  void holdBack(bool on) { holdBack_ = on; }
  // Every answered client sends its next request.
  void renew();

 private:
  struct Client {
    int fd = -1;
    bool open = false;
    std::string received;
    std::vector<std::string> answers;  // not yet taken in
  };

  static std::string requestFor(const wire::StrUpyRequestHeader& header);
  // Takes in the answer's header as the library would: ciid, QSTAT, the stream's time stamp.
  static void learn(const std::string& answer, wire::StrUpyRequestHeader& header);
  void openMore();
  bool openOne(int index);
  void onEvent(int index, uint32_t events);
  void readAnswers(Client& client, int index);
  void sendNext(Client& client, int index);
  void drop(Client& client);

  const int port_;
  std::vector<Client> clients_;
  std::vector<wire::StrUpyRequestHeader> headers_;
  std::vector<std::string> requests_;
  int epoll_ = -1;
  int next_ = 0;        // the next client to open
  int connecting_ = 0;  // connects under way
  int connected_ = 0;
  int failed_ = 0;
  int64_t answers_ = 0;
  int64_t lastAnswerNs_ = 0;
  bool holdBack_ = false;
};

}  // namespace mrv::bench
