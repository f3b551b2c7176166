// The admin interface over HTTP: publishing, orders, the views, and bad admin requests.
#include <future>

#include <httplib.h>

#include "ServerFixture.h"
#include "protocol/ByteSource.h"
#include "protocol/MessageTypes.h"

namespace mrv::test::tools {
namespace {

// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. After a
// parse error the caller goes on with whatever the probe holds, and the failure shows the body.
JsonProbe jsonOf(const Exchange& answer) {
  JsonProbe probe;
  std::string error;
  EXPECT_TRUE(JsonProbe::parse(answer.body, probe, error)) << error << " in: " << answer.body;
  return probe;
}

// Names a missing key in the failure. Numbers come back as double, so a test compares 3.0 with the
// literal 3.
double numberField(const JsonProbe& object, const std::string& key) {
  EXPECT_TRUE(object.has(key)) << key;
  return object.number(key);
}

class AdminInterfaceTest : public ServerFixture {
 protected:
  // A confirmed client: its ciid in hex.
  std::string knownClient(wire::StrUpyRequestHeader& header) {
    // The header goes back through the parameter so that the caller can go on as the same client.
    // The one step taken here uses up the first step of the script.
    header = firstHeader();
    step(header);
    return protocol::ByteSource::hex(header.ciid());
  }
};

// With no script given, the client's first request already gets the pulse. The body "pulse body"
// is 10 bytes long, and index 0 marks the first pulse. The server picks the time stamp here, so
// the client's value is compared with the one in the publish answer.
TEST_F(AdminInterfaceTest, PublishFromBodyReachesTheClient) {
  start({}, 50ms);
  const Exchange published = client_->admin("POST", "/publish", "pulse body");
  ASSERT_EQ(published.status, 200) << published.body;
  const auto answer = jsonOf(published);
  EXPECT_EQ(numberField(answer, "stream"), 3);
  EXPECT_EQ(numberField(answer, "index"), 0);
  EXPECT_EQ(numberField(answer, "bytes"), 10);
  wire::StrUpyRequestHeader header = firstHeader();
  const Exchange update = step(header);
  EXPECT_EQ(update.response.type(), strupdate::QSTAT_UPDATE);
  EXPECT_EQ(update.response.header.qstat().time_stamp(), numberField(answer, "time_stamp"));
}

// The pulse comes from the query, not from the body: random:32 must give 32 bytes, and the
// caller's stamp 777 must come back unchanged.
TEST_F(AdminInterfaceTest, PublishWithByteTextAndTimeStamp) {
  start({}, 50ms);
  const Exchange published = client_->admin("POST", "/publish?bytes=random:32&time_stamp=777");
  ASSERT_EQ(published.status, 200) << published.body;
  EXPECT_EQ(numberField(jsonOf(published), "time_stamp"), 777);
  EXPECT_EQ(numberField(jsonOf(published), "bytes"), 32);
}

TEST_F(AdminInterfaceTest, OrderEndsAHeldRequestAtOnce) {
  start({"nop"}, 10s);
  wire::StrUpyRequestHeader header;
  const std::string ciid = knownClient(header);
  auto waiting = newClient();
  // The request blocks, so it runs on another thread and through a client of its own, leaving
  // client_ free for the order. The lambda refers to header and waiting, which are declared
  // earlier and so outlive the future; its destructor waits for the thread even if an assertion
  // leaves the test early.
  auto held = std::async(std::launch::async, [&] { return waiting->send(header); });
  // Without this wait the order could arrive before the request is held, and the test would not
  // show that a waiting request is ended.
  ASSERT_TRUE(server_->service().waitForHeld(1, 5000ms));
  const Exchange ordered = client_->admin("POST", "/order?client=" + ciid, "shutup 45");
  ASSERT_EQ(ordered.status, 200) << ordered.body;
  EXPECT_EQ(numberField(jsonOf(ordered), "clients"), 1);
  const Exchange answer = held.get();
  EXPECT_EQ(answer.response.type(), strupdate::QSTAT_SHUTUP);
  // The bound is half of the 10s given to start, so an answer below it was brought about by the
  // order.
  EXPECT_LT(answer.millis, 5000);
}

TEST_F(AdminInterfaceTest, OrderGoesBeforeTheScript) {
  start({"nop"}, 50ms);
  wire::StrUpyRequestHeader header = firstHeader();
  // A fixed ciid lets the test address this client later without reading the id from an answer.
  header.set_ciid("known");
  const Exchange early = client_->admin("POST", "/order?client=all", "wakeup 1");
  ASSERT_EQ(early.status, 200);
  // An order for all reaches the clients known at that moment and is not kept for later ones. The
  // wakeup sent here therefore must not show up below, where exactly one WAKEUP is expected.
  EXPECT_EQ(numberField(jsonOf(early), "clients"), 0) << "no client is known yet";
  step(header);  // nop: the script starts
  ASSERT_EQ(client_->admin("POST", "/order?client=all", "wakeup 1").status, 200);
  ASSERT_EQ(
      client_->admin("POST", "/order?client=" + protocol::ByteSource::hex("known"), "echo text:x")
          .status,
      200);
  // Orders are answered one per request in the order they were given: the wakeup sent to all, then
  // the echo sent by ciid. The third request finds no order left and the script's only step used
  // up, hence NONE.
  EXPECT_EQ(step(header).response.type(), strupdate::QSTAT_WAKEUP);
  EXPECT_EQ(step(header).response.type(), strupdate::QSTAT_ECHO);
  EXPECT_EQ(step(header).response.type(), strupdate::QSTAT_NONE);
}

// knownClient takes the nop and the next step takes the proxy, so the script is at its end.
// Getting NOP after the repeat shows that it began again.
TEST_F(AdminInterfaceTest, RepeatOrderRestartsTheClientsScript) {
  start({"nop", "proxy"}, 50ms);
  wire::StrUpyRequestHeader header;
  const std::string ciid = knownClient(header);
  EXPECT_EQ(step(header).response.type(), strupdate::QSTAT_PROXY);
  ASSERT_EQ(client_->admin("POST", "/order?client=" + ciid, "repeat").status, 200);
  EXPECT_EQ(step(header).response.type(), strupdate::QSTAT_NOP);
}

TEST_F(AdminInterfaceTest, StatusAndClientsDescribeTheServer) {
  start({"echo text:a"}, 50ms);
  wire::StrUpyRequestHeader header;
  const std::string ciid = knownClient(header);
  ASSERT_EQ(client_->admin("POST", "/publish", "p").status, 200);
  const auto status = jsonOf(client_->admin("GET", "/status"));
  EXPECT_EQ(numberField(status, "clients"), 1);
  EXPECT_EQ(numberField(status, "pulses"), 1);
  // The publish call came before this and is not counted: only the client's own request is.
  EXPECT_EQ(numberField(status, "requests"), 1);
  const auto clients = jsonOf(client_->admin("GET", "/clients"));
  ASSERT_EQ(clients.size("clients"), 1u);
  // The key is a path through the JSON, where 0 picks the first element of the clients array.
  EXPECT_EQ(clients.text("clients.0.ciid"), ciid);
  EXPECT_EQ(numberField(clients, "clients.0.cursor"), 1);
  EXPECT_EQ(numberField(clients, "clients.0.requests"), 1);
}

TEST_F(AdminInterfaceTest, AMethodARequestDoesNotTakeGets405WithAllowAndJson) {
  start();
  // A plain HTTP client is used because the test needs methods and response headers of its own
  // choosing. Its paths carry the /admin prefix, which the calls through client_->admin leave out.
  httplib::Client http("127.0.0.1", server_->port());
  struct Case {
    const char* method;
    const char* path;
    const char* allow;
  };
  const Case cases[] = {{"PUT", "/admin/status", "GET"},
                        {"DELETE", "/admin/publish", "POST"},
                        {"PATCH", "/admin/metrics", "GET"},
                        {"OPTIONS", "/admin/order", "POST"},
                        {"GET", "/admin/forget", "POST"}};
  for (const Case& c : cases) {
    const std::string method = c.method;
    // OPTIONS is the fallback branch, so a new method in the table needs a branch here or it would
    // be sent as OPTIONS.
    httplib::Result result = method == "PUT"      ? http.Put(c.path, "x", "text/plain")
                             : method == "DELETE" ? http.Delete(c.path)
                             : method == "PATCH"  ? http.Patch(c.path, "x", "text/plain")
                             : method == "GET"    ? http.Get(c.path)
                                                  : http.Options(c.path);
    // The result is empty when no HTTP answer came, and the lines below dereference it, so this
    // check has to be fatal.
    ASSERT_TRUE(result) << c.method << " " << c.path;
    EXPECT_EQ(result->status, 405) << c.method << " " << c.path;
    EXPECT_EQ(result->get_header_value("Allow"), c.allow) << c.method << " " << c.path;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << c.path;
    JsonProbe answer;
    std::string error;
    ASSERT_TRUE(JsonProbe::parse(result->body, answer, error)) << result->body;
    EXPECT_NE(answer.text("error").find("wants"), std::string::npos) << result->body;
  }
  // An unknown path gives 404 and not 405, whatever the method, and the error is JSON as well.
  const auto unknown = http.Delete("/admin/nothing");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->get_header_value("Content-Type"), "application/json");
}

TEST_F(AdminInterfaceTest, HealthAndMetricsCountWhatHappened) {
  start({"echo text:a"}, 50ms);
  ASSERT_EQ(client_->admin("POST", "/publish", "p").status, 200);
  wire::StrUpyRequestHeader header = firstHeader();
  ASSERT_EQ(step(header).response.type(), strupdate::QSTAT_ECHO);
  wire::StrUpyRequestPayloadEcho echo;
  // The check value is the XOR over the echoed bytes; for the single byte 'a' that is 'a' itself.
  // With the right value the echo passes and the same request gets the waiting pulse.
  echo.set_xor_sum('a');
  ASSERT_EQ(step(header, echo.SerializeAsString()).response.type(), strupdate::QSTAT_UPDATE);
  const Exchange health = client_->admin("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(jsonOf(health).text("status"), "ok");
  httplib::Client http("127.0.0.1", server_->port());
  const auto metrics = http.Get("/admin/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  // rfind from position 0 tests for a prefix, so parameters after the version are allowed.
  EXPECT_EQ(metrics->get_header_value("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
  // The numbers follow from the two steps above: one request without payload answered by an echo,
  // one with the echo payload answered by the update. The newline ends the value, so
  // "strupdate_clients 1" cannot match a count of 12. The failed counter must be listed even at 0.
  for (const char* line :
       {"strupdate_requests_total{payload=\"none\"} 1\n",
        "strupdate_requests_total{payload=\"StrUpyRequestPayloadEcho\"} 1\n",
        "strupdate_responses_total{type=\"QSTAT_ECHO\"} 1\n",
        "strupdate_responses_total{type=\"QSTAT_UPDATE\"} 1\n", "strupdate_clients 1\n",
        "strupdate_held 0\n", "strupdate_pulses_published_total 1\n",
        "strupdate_pulses_delivered_total 1\n",
        "strupdate_echo_checks_total{result=\"passed\"} 1\n",
        "strupdate_echo_checks_total{result=\"failed\"} 0\n", "# TYPE strupdate_held gauge\n"}) {
    EXPECT_NE(metrics->body.find(line), std::string::npos) << line << "in:\n" << metrics->body;
  }
}

TEST_F(AdminInterfaceTest, ForgetOneClientOrAll) {
  start({"nop"}, 50ms);
  wire::StrUpyRequestHeader first;
  const std::string ciid = knownClient(first);
  wire::StrUpyRequestHeader second = firstHeader("another");
  step(second);
  const Exchange one = client_->admin("POST", "/forget?client=" + ciid);
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(jsonOf(one).number("clients"), 1);
  EXPECT_EQ(server_->service().status().clients, 1u);
  // The request also makes the forgotten client known again. The count goes from 2 to 1, back to 2
  // here, and to 0 after client=all, which is why that answer reports 2.
  EXPECT_EQ(step(first).response.type(), strupdate::QSTAT_NOP)
      << "a forgotten client starts the script again";
  const Exchange all = client_->admin("POST", "/forget?client=all");
  EXPECT_EQ(jsonOf(all).number("clients"), 2);
  EXPECT_EQ(server_->service().status().clients, 0u);
}

struct BadAdmin {
  const char* name;
  const char* method;
  std::string path;
  std::string body;
  int status;
  // A part of the expected error text, searched for as a substring.
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadAdmin. Failures then show the case name.
void PrintTo(const BadAdmin& bad, std::ostream* out) {
  *out << bad.name;
}

// ServerFixture already brings in the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would add that base a second time.
class BadAdminRequestTest : public ServerFixture, public ::testing::WithParamInterface<BadAdmin> {};

TEST_P(BadAdminRequestTest, IsRefusedWithAnErrorAndTheServerGoesOn) {
  start({"nop"});
  // This pulse does two jobs: it gives PublishEarlierStamp a stamp to lie before (100 against
  // 500), and it sets the pulse count to 1, so a bad publish that was stored would show as 2 at
  // the end.
  ASSERT_EQ(client_->admin("POST", "/publish?time_stamp=500", "first").status, 200);
  const BadAdmin& bad = GetParam();
  const Exchange refused = client_->admin(bad.method, bad.path, bad.body);
  EXPECT_EQ(refused.status, bad.status);
  const auto answer = jsonOf(refused);
  EXPECT_NE(answer.text("error").find(bad.message), std::string::npos) << refused.body;
  EXPECT_EQ(client_->admin("GET", "/status").status, 200);
  EXPECT_EQ(server_->service().status().pulses, 1u);
}

// The client 00ff is valid hex but unknown and gives 404, while xyz is no valid id and gives 400.
// The bad steps go to client=all with no client known, so they show that the step text is checked
// even when nobody would receive it. The names become part of the test names, so they must be
// unique and contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, BadAdminRequestTest,
    ::testing::Values(
        BadAdmin{"UnknownPath", "GET", "/nothing", "", 404, "no admin request /nothing"},
        BadAdmin{"WrongMethod", "GET", "/publish", "", 405, "wants POST"},
        BadAdmin{"ForgetWithoutClient", "POST", "/forget", "", 400, "say which client"},
        BadAdmin{"ForgetUnknownClient", "POST", "/forget?client=00ff", "", 404, "no client"},
        BadAdmin{"PublishNothing", "POST", "/publish", "", 400, "no pulse"},
        BadAdmin{"PublishTwice", "POST", "/publish?bytes=hex:01", "x", 400, "not both"},
        BadAdmin{"PublishBadHex", "POST", "/publish?bytes=hex:0g", "", 400, "hexadecimal"},
        BadAdmin{"PublishFile", "POST", "/publish?bytes=file:/etc/passwd", "", 400, "not accepted"},
        BadAdmin{"PublishBadStamp", "POST", "/publish?time_stamp=soon", "x", 400, "no number"},
        BadAdmin{"PublishEarlierStamp", "POST", "/publish?time_stamp=100", "x", 400, "lies before"},
        BadAdmin{"OrderWithoutClient", "POST", "/order", "nop", 400, "say which client"},
        BadAdmin{"OrderBadClient", "POST", "/order?client=xyz", "nop", 400, "neither a ciid"},
        BadAdmin{"OrderUnknownClient", "POST", "/order?client=00ff", "nop", 404, "no client"},
        BadAdmin{"OrderBadStep", "POST", "/order?client=all", "shutup soon", 400,
                 "not a number of seconds"},
        BadAdmin{"OrderUnknownStep", "POST", "/order?client=all", "dance", 400,
                 "unknown directive"},
        BadAdmin{"OrderPulseDirective", "POST", "/order?client=all", "publish text:x", 400,
                 "not a step"},
        BadAdmin{"OrderEmpty", "POST", "/order?client=all", "", 400, "no step"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mrv::test::tools
