/*
 * Gives each test a freshly reset engine double and status recorder and a machine id file, and
 * builds sessions with their buffers acquired. libcurl is set up once for the whole suite, around
 * all its sessions.
 */
#include "transport/SessionFixture.h"

#include <curl/curl.h>

#include "api/ResultCodes.h"
#include "doubles/EngineDouble.h"
#include "session/StatusRecorder.h"

namespace mrv::test {

void SessionFixture::SetUpTestSuite() {
  curl_global_init(CURL_GLOBAL_ALL);
}

void SessionFixture::TearDownTestSuite() {
  curl_global_cleanup();
}

void SessionFixture::SetUp() {
  EngineDouble::instance().reset();
  StatusRecorder::instance().reset();
  writeFileBytes(folder.file("machine-id"), "00112233445566778899aabbccddeeff\n");
}

void SessionFixture::TearDown() {
  // The session is destroyed before the engine double it may still use is reset.
  session.reset();
  EngineDouble::instance().reset();
}

std::unique_ptr<strupdate::StreamingUpdateClient> SessionFixture::makeSession(const char* host) {
  auto made = std::make_unique<strupdate::StreamingUpdateClient>(
      host, &StatusRecorder::callback, kClientType, u"01234567-89ab-cdef-0123-456789abcdef",
      &wakeUpLock);
  // ASSERT_EQ would not compile here, since it returns without a value.
  EXPECT_EQ(Peer::acquireBuffers(*made), strupdate::kResultOk);
  return made;
}

strupdate::StreamingUpdateClient& SessionFixture::client() {
  if (!session) session = makeSession();
  return *session;
}

}  // namespace mrv::test
