// Test helpers around a ReferenceServer run in the test's process: an HTTP client on
// cpp-httplib (keep-alive, like the library), request frames built from the generated message
// classes, responses decoded, and the JSON log read back line by line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "JsonProbe.h"
#include "mrvwire/strupdate.pb.h"
#include "protocol/ResponseDecoder.h"

namespace httplib {
class Client;
}  // namespace httplib

namespace mrv::test::tools {

struct Exchange {
  int status = 0;  // 0: no HTTP answer at all
  std::string body;
  protocol::DecodedResponse response;
  bool decoded = false;
  double millis = 0;  // from sending to the answer
};

class ExchangeClient {
 public:
  ExchangeClient(const std::string& address, int port);
  ~ExchangeClient();

  // "/R/" + URL base64 of 3, N, header, payload.
  static std::string target(const wire::StrUpyRequestHeader& header,
                            const std::string& payload = std::string());

  Exchange get(const std::string& target);
  Exchange post(const std::string& target, const std::string& body);
  // GET with the frame built from `header` and `payload`.
  Exchange send(const wire::StrUpyRequestHeader& header,
                const std::string& payload = std::string());
  Exchange admin(const std::string& method, const std::string& path,
                 const std::string& body = std::string());

  // What a client does with a response: qstat into its header, ciid and qstats kept.
  static void apply(const protocol::DecodedResponse& response, wire::StrUpyRequestHeader& header);

 private:
  Exchange finish(int status, std::string body, double millis);

  std::unique_ptr<httplib::Client> http_;
};

// Every line of the file parsed as a JSON object; a line that does not parse fails the test.
std::vector<JsonProbe> readJsonLines(const std::string& path);
// The lines whose "event" is `event`.
std::vector<JsonProbe> eventsOf(const std::vector<JsonProbe>& lines, const std::string& event);

}  // namespace mrv::test::tools
