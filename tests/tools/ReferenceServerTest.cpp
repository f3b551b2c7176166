// The server against real HTTP requests: ciid, long-poll holds, pulses, streams, addresses.
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServerFixture.h"
#include "protocol/MessageTypes.h"
#include "protocol/WireTime.h"

namespace mrv::test::tools {
namespace {

int32_t typeOf(const Exchange& exchange) {
  return exchange.response.type();
}

class ReferenceServerTest : public ServerFixture {
 protected:
  // Publishes through the admin interface: publish("0a", "100") posts
  // /publish?bytes=hex:0a&time_stamp=100. Without a stamp the parameter is left out. The fatal
  // check needs a void function and leaves only this helper, so the calling test runs on after a
  // failure.
  void publish(const std::string& hexPulse, const std::string& stamp = "") {
    const std::string query =
        "?bytes=hex:" + hexPulse + (stamp.empty() ? "" : "&time_stamp=" + stamp);
    const Exchange answer = client_->admin("POST", "/publish" + query);
    ASSERT_EQ(answer.status, 200) << answer.body;
  }
};

TEST_F(ReferenceServerTest, NewClientGetsCiidOnceAndKeepsIt) {
  start({"none", "none", "none"});
  wire::StrUpyRequestHeader header = firstHeader();
  // step() sends the header and takes the answer's state into it, so the second request already
  // carries the ciid. That is what marks the client as confirmed and ends the sending of the ciid.
  const Exchange first = step(header);
  ASSERT_TRUE(first.response.header.has_ciid());
  const std::string ciid = first.response.header.ciid();
  EXPECT_EQ(ciid.size(), 8u);
  const Exchange second = step(header);
  EXPECT_FALSE(second.response.header.has_ciid());
  const Exchange third = step(header);
  EXPECT_FALSE(third.response.header.has_ciid());
  EXPECT_EQ(server_->service().status().clients, 1u);
  const auto clients = server_->service().clients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].ciid, ciid);
  EXPECT_TRUE(clients[0].confirmed);
  EXPECT_EQ(clients[0].requests, 3u);
}

TEST_F(ReferenceServerTest, LostCiidAnswerIsSentAgainToTheSameGuid) {
  start({"none", "none"});
  const Exchange first = client_->send(firstHeader());
  // send() applies nothing and firstHeader() is built afresh, so this request looks like one from
  // a client that missed the first answer. The server must recognise the guid and repeat the ciid
  // rather than register a second client.
  const Exchange again = client_->send(firstHeader());
  ASSERT_TRUE(first.response.header.has_ciid());
  ASSERT_TRUE(again.response.header.has_ciid());
  EXPECT_EQ(first.response.header.ciid(), again.response.header.ciid());
  EXPECT_EQ(server_->service().status().clients, 1u);
  const Exchange other = client_->send(firstHeader("ffffffffffffffffffffffffffffffff"));
  EXPECT_NE(other.response.header.ciid(), first.response.header.ciid());
}

TEST_F(ReferenceServerTest, CiidFromAnEarlierRunIsKeptAsItIs) {
  start({"none"});
  wire::StrUpyRequestHeader header = firstHeader();
  // This server did not issue the value. It registers the client under it and sends no
  // replacement.
  header.set_ciid("earlier-run");
  const Exchange answer = step(header);
  EXPECT_FALSE(answer.response.header.has_ciid());
  ASSERT_EQ(server_->service().clients().size(), 1u);
  EXPECT_EQ(server_->service().clients()[0].ciid, "earlier-run");
}

TEST_F(ReferenceServerTest, LongPollIsHeldThenAnsweredNone) {
  // With no script steps the request goes straight to the long poll, held for 250 ms.
  start({}, 250ms);
  wire::StrUpyRequestHeader header = firstHeader();
  const Exchange answer = step(header);
  EXPECT_EQ(typeOf(answer), strupdate::QSTAT_NONE);
  // The lower bound allows 10 ms of timer slack; the upper one is wide to cope with a slow
  // machine.
  EXPECT_GE(answer.millis, 240);
  EXPECT_LT(answer.millis, 2000);
  EXPECT_EQ(answer.response.header.qstat().id(), 1);
  // Two seconds of tolerance cover the clock moving on between the answer and this check.
  EXPECT_NEAR(static_cast<double>(answer.response.header.qstat().time_stamp()),
              static_cast<double>(protocol::wireSecondsNow()), 2);
}

TEST_F(ReferenceServerTest, HoldEndsBeforeTheClientsRoundTimeRunsOut) {
  // The client's round time of 1 s less the margin of 800 ms leaves a hold of 200 ms. It must win
  // over the configured 30 s, or the client would give up first.
  options_.service.holdMargin = 800ms;
  start({}, 30s);
  wire::StrUpyRequestHeader header = firstHeader();
  header.set_round_time(1);
  const Exchange answer = step(header);
  EXPECT_EQ(typeOf(answer), strupdate::QSTAT_NONE);
  EXPECT_GE(answer.millis, 180);
  EXPECT_LT(answer.millis, 900);
}

TEST_F(ReferenceServerTest, AnnouncedRoundTimeIsInEveryResponse) {
  options_.service.roundTime = 120;
  start({"nop"}, 10ms);
  wire::StrUpyRequestHeader header = firstHeader();
  // The first answer comes from the script and the second from a hold that ran out; both have to
  // announce the round time.
  EXPECT_EQ(step(header).response.header.round_time(), 120);
  EXPECT_EQ(step(header).response.header.round_time(), 120);
}

TEST_F(ReferenceServerTest, PublishedPulseEndsAHeldRequestAtOnce) {
  start({}, 10s);
  auto waiting = newClient();
  // The request blocks until it is answered, so it runs on its own thread with its own client.
  auto held = std::async(std::launch::async, [&] { return waiting->send(firstHeader()); });
  // Without this wait the pulse could be published before the request arrives. It would then be
  // answered from the stored pulses and the wake-up would go untested.
  ASSERT_TRUE(server_->service().waitForHeld(1, 5000ms));
  // Taken before publish(), so the latency covers storing the pulse, waking the held request and
  // the way back to the client.
  const auto published = std::chrono::steady_clock::now();
  server::PublishedPulse pulse;
  std::string error;
  // Without a given time stamp the service picks one and returns it in pulse, which the answer's
  // stamp is compared with below.
  ASSERT_TRUE(server_->service().publish("fresh pulse", "test", std::nullopt, pulse, error));
  const Exchange answer = held.get();
  const double latency =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - published)
          .count();
  EXPECT_LT(latency, 50);
  EXPECT_EQ(typeOf(answer), strupdate::QSTAT_UPDATE);
  EXPECT_EQ(pulseOf(answer), "fresh pulse");
  EXPECT_EQ(answer.response.header.qstat().id(), 3);
  EXPECT_EQ(answer.response.header.qstat().time_stamp(), pulse.stamp);
}

TEST_F(ReferenceServerTest, ClientGetsOnlyPulsesAfterTheTimeStampItReports) {
  start({}, 50ms);
  publish("0a", "100");
  publish("0b", "200");
  publish("0c", "300");
  // The header reports a stream at 200, so the pulses stamped 100 and 200 count as received and
  // only 300 is due.
  wire::StrUpyRequestHeader header = headerHaving(200);
  const Exchange answer = step(header);
  EXPECT_EQ(typeOf(answer), strupdate::QSTAT_UPDATE);
  EXPECT_EQ(pulseOf(answer), "\x0c");
  // step() has moved the stream on to 300, which is why the next request finds nothing newer.
  EXPECT_EQ(header.qstats(0).time_stamp(), 300);
  EXPECT_EQ(typeOf(step(header)), strupdate::QSTAT_NONE);
}

TEST_F(ReferenceServerTest, ClientWithoutStreamGetsEveryPulseInOrder) {
  start({}, 50ms);
  publish("01", "100");
  publish("02", "200");
  wire::StrUpyRequestHeader header = firstHeader();
  EXPECT_EQ(pulseOf(step(header)), "\x01");
  EXPECT_EQ(pulseOf(step(header)), "\x02");
  EXPECT_EQ(typeOf(step(header)), strupdate::QSTAT_NONE);
}

TEST_F(ReferenceServerTest, PulsesSharingASecondAreEachDeliveredOnce) {
  start({}, 50ms);
  publish("01", "100");
  // Three pulses share the stamp 400. After the first of them the client reports 400, and a plain
  // "later than 400" would drop the other two. The server therefore also has to keep track of
  // which pulses of that second it has delivered.
  publish("02", "400");
  publish("03", "400");
  publish("04", "400");
  wire::StrUpyRequestHeader header = headerHaving(100);
  std::vector<std::string> received;
  for (Exchange answer = step(header); typeOf(answer) == strupdate::QSTAT_UPDATE;
       answer = step(header)) {
    received.push_back(pulseOf(answer));
    // Stops the loop if the server keeps sending the same pulse.
    ASSERT_LT(received.size(), 10u);
  }
  EXPECT_EQ(received, (std::vector<std::string>{"\x02", "\x03", "\x04"}));
}

TEST_F(ReferenceServerTest, LostPulseResponseIsSentAgain) {
  start({}, 50ms);
  publish("01", "100");
  publish("02", "200");
  wire::StrUpyRequestHeader header = firstHeader();
  EXPECT_EQ(pulseOf(step(header)), "\x01");
  // After the first pulse the header reports 100. Sending this copy without applying the answer
  // leaves the header there, so the next step asks from the same place and must get the second
  // pulse again.
  wire::StrUpyRequestHeader lost = header;
  EXPECT_EQ(pulseOf(client_->send(lost)), "\x02");  // not applied: the client never got it
  EXPECT_EQ(pulseOf(step(header)), "\x02");
}

TEST_F(ReferenceServerTest, SeveralAddressesShareOnePortAndOneService) {
  options_.addresses = {"127.0.0.1", "127.0.0.2"};
  start({"none", "nop"});
  wire::StrUpyRequestHeader header = firstHeader();
  EXPECT_EQ(typeOf(step(header)), strupdate::QSTAT_NONE);
  ExchangeClient second("127.0.0.2", server_->port());
  // The same client comes in by the other address and gets the second script step, so client
  // record and script position are shared between the addresses.
  const Exchange answer = second.send(header);
  EXPECT_EQ(typeOf(answer), strupdate::QSTAT_NOP);
  EXPECT_EQ(server_->service().status().clients, 1u);
}

TEST_F(ReferenceServerTest, StopEndsHeldRequestsWithNone) {
  start({}, 30s);
  auto waiting = newClient();
  auto held = std::async(std::launch::async, [&] { return waiting->send(firstHeader()); });
  // Makes sure that a request is really being held before stop() is called; the answer then has to
  // arrive long before the 30 s are over.
  ASSERT_TRUE(server_->service().waitForHeld(1, 5000ms));
  server_->service().stop();
  const Exchange answer = held.get();
  EXPECT_EQ(typeOf(answer), strupdate::QSTAT_NONE);
  EXPECT_LT(answer.millis, 5000);
}

// The client takes a closed connection for a failed exchange and backs off, so the server keeps
// it open: past the request counts at which servers commonly close (nginx: 1,000) and through a
// pause longer than the common idle time-outs (cpp-httplib: 5 s).
TEST_F(ReferenceServerTest, ExchangesShareOneConnectionPastRequestCountsAndPauses) {
  constexpr size_t kExchanges = 1100;
  constexpr auto kPause = 6s;
  // "repeat" leads back to "none", so every exchange is answered by the script and none waits for
  // the hold time.
  start({"none", "repeat"});
  wire::StrUpyRequestHeader header = firstHeader();
  for (size_t i = 0; i < kExchanges; ++i) {
    // A pause a client can make between two answers, for instance while its engine works.
    if (i == kExchanges / 2) std::this_thread::sleep_for(kPause);
    ASSERT_EQ(typeOf(step(header)), strupdate::QSTAT_NONE) << "exchange " << i;
  }
  const std::vector<JsonProbe> requests = eventsOf(log(), "request");
  ASSERT_EQ(requests.size(), kExchanges);
  std::set<std::string> peers;
  for (const JsonProbe& request : requests) peers.insert(request.text("peer"));
  // A new connection normally comes from another client port and so shows up as another peer.
  // Three peers would mean that the connection was closed twice.
  EXPECT_EQ(peers.size(), 1u) << "the server closed the connection " << peers.size() - 1
                              << " times";
}

}  // namespace
}  // namespace mrv::test::tools
