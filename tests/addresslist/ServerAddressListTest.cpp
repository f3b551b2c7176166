/*
 * Checks how a server address list fills, steps, wraps, drops entries and empties. Most tests load
 * it through reject(), which replaces the entries and then selects the next one, and compare the
 * current host text. Addresses come from numbered(), so the last part of a host tells which entry
 * is selected. The central rule is that replacing entries keeps the position, so the following
 * selectNext moves on instead of starting over.
 */
#include "exchange/ServerAddressList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mrv::strupdate {
namespace {

// The wire value whose bytes, most significant first, are a.b.c.d.
int32_t address(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // The shifts are done unsigned because a first byte of 128 or more reaches the sign bit; the
  // cast then gives a negative value with the same four bytes.
  return static_cast<int32_t>(a << 24 | b << 16 | c << 8 | d);
}

// n addresses 10.0.x.y, numbered from 1.
std::vector<int32_t> numbered(size_t n) {
  std::vector<int32_t> values;
  for (uint32_t i = 1; i <= n; ++i) values.push_back(address(10, 0, i >> 8, i & 0xFF));
  return values;
}

// Copies the text into a string of its own, so the compared value does not depend on later changes
// to the list.
std::string host(const ServerAddressList& list) {
  return std::string(list.currentHost());
}

// Takes a list through a Reject the way the session does.
void reject(ServerAddressList& list, const std::vector<int32_t>& values) {
  list.replaceEntries(values.data(), values.size());
  list.selectNext();
}

void expectEmpty(const ServerAddressList& list) {
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.currentPosition(), ServerAddressList::kNoEntry);
  EXPECT_TRUE(list.currentHost().empty());
}

// Stepping and dropping are allowed on an empty list: selectNext answers false and dropCurrent
// changes nothing.
TEST(ServerAddressListTest, NewListHasNothingToSelectOrDrop) {
  ServerAddressList list;
  expectEmpty(list);
  EXPECT_FALSE(list.selectNext());
  list.dropCurrent();
  expectEmpty(list);
}

TEST(ServerAddressListTest, PrintsTheMostSignificantByteFirst) {
  struct Case {
    int32_t value;
    const char* text;
  };
  // Covers values that are negative as int32_t, and 0, which is an ordinary address here and not a
  // mark for "no entry".
  const Case cases[] = {
      {address(10, 0, 0, 1), "10.0.0.1"},
      {address(192, 168, 1, 10), "192.168.1.10"},
      {static_cast<int32_t>(0xFFFFFFFFu), "255.255.255.255"},
      {0, "0.0.0.0"},
      {address(128, 7, 0, 255), "128.7.0.255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ServerAddressList list;
    reject(list, {c.value});
    EXPECT_EQ(host(list), c.text);
  }
}

TEST(ServerAddressListTest, KeepsTheCountModulo256) {
  struct Case {
    size_t received;
    size_t kept;
  };
  for (const Case& c : {Case{1, 1}, Case{255, 255}, Case{256, 0}, Case{300, 44}, Case{512, 0}}) {
    SCOPED_TRACE(c.received);
    ServerAddressList list;
    // Starts from a filled list with position 0 selected. A kept count of 0 must therefore clear
    // old entries, and otherwise the walk below starts at position 0 without a further selectNext.
    reject(list, numbered(3));
    const std::vector<int32_t> values = numbered(c.received);
    EXPECT_EQ(list.replaceEntries(values.data(), values.size()), c.kept != 0);
    EXPECT_EQ(list.count(), c.kept);
    if (c.kept == 0) {
      expectEmpty(list);
      EXPECT_FALSE(list.selectNext());
      continue;
    }
    // The kept ones are the first ones, in order: walk to the last and wrap to the first.
    for (size_t i = 1; i < c.kept; ++i) list.selectNext();
    EXPECT_EQ(host(list),
              "10.0." + std::to_string(c.kept >> 8) + "." + std::to_string(c.kept & 0xFF));
    list.selectNext();
    EXPECT_EQ(host(list), "10.0.0.1");
  }
}

// A null pointer is accepted with a length of 0, and the false result says that no entries are
// left.
TEST(ServerAddressListTest, NoValuesClearAnExistingList) {
  ServerAddressList list;
  reject(list, numbered(2));
  EXPECT_FALSE(list.replaceEntries(nullptr, 0));
  expectEmpty(list);
}

TEST(ServerAddressListTest, FirstRejectSelectsTheFirstAndSelectNextWraps) {
  ServerAddressList list;
  reject(list, numbered(3));
  EXPECT_EQ(host(list), "10.0.0.1");
  EXPECT_EQ(list.currentPosition(), 0);
  const char* const expected[] = {"10.0.0.2", "10.0.0.3", "10.0.0.1", "10.0.0.2"};
  for (const char* text : expected) {
    // The result stays true on the step that wraps from the third entry to the first; false is
    // expected only from an empty list.
    EXPECT_TRUE(list.selectNext());
    EXPECT_EQ(host(list), text);
  }
}

TEST(ServerAddressListTest, LaterRejectMovesOnFromTheKeptPosition) {
  struct Case {
    int selectedBefore;  // position in the old list of five
    size_t newCount;
    const char* selectedAfter;
  };
  const Case cases[] = {
      {0, 3, "10.0.0.2"},                      // entry 1 of the new list
      {0, 1, "10.0.0.1"},                      // a single entry wraps to itself
      {1, 3, "10.0.0.3"}, {2, 3, "10.0.0.1"},  // was on what is now the last: wraps
      {4, 2, "10.0.0.1"},                      // was past the new end: wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.selectedBefore << " then " << c.newCount);
    ServerAddressList list;
    reject(list, numbered(5));
    // reject() has already selected position 0, so this many steps end exactly on selectedBefore.
    for (int i = 0; i < c.selectedBefore; ++i) list.selectNext();
    reject(list, numbered(c.newCount));
    EXPECT_EQ(host(list), c.selectedAfter);
  }
}

// replaceEntries keeps the position; the host text and a drop before the next selectNext must
// still refer to an entry that is in the new list.
TEST(ServerAddressListTest, ReplacingKeepsHostAndPositionWithinTheNewEntries) {
  ServerAddressList list;
  reject(list, numbered(5));
  // Four steps from position 0 reach position 4, which the two new entries do not have; the
  // position is brought back to 1, the last of them.
  for (int i = 0; i < 4; ++i) list.selectNext();
  const std::vector<int32_t> two = {address(1, 1, 1, 1), address(2, 2, 2, 2)};
  ASSERT_TRUE(list.replaceEntries(two.data(), two.size()));
  EXPECT_EQ(list.currentPosition(), 1);
  EXPECT_EQ(host(list), "2.2.2.2");
  // Dropping the last entry wraps to position 0, so the host becomes the one remaining address.
  list.dropCurrent();
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(host(list), "1.1.1.1");

  // With no earlier selection there is no position to keep: replaceEntries alone selects nothing,
  // and a selectNext must follow before there is a host.
  ServerAddressList fresh;
  ASSERT_TRUE(fresh.replaceEntries(two.data(), two.size()));
  EXPECT_EQ(fresh.currentPosition(), ServerAddressList::kNoEntry);
  EXPECT_TRUE(fresh.currentHost().empty());
}

TEST(ServerAddressListTest, DroppingSelectsTheFollowingEntryOrWraps) {
  struct Case {
    int dropAt;
    const char* selectedAfter;
    std::vector<std::string> walk;  // the remaining entries from there on
  };
  const Case cases[] = {
      {0, "10.0.0.2", {"10.0.0.3", "10.0.0.2"}},
      {1, "10.0.0.3", {"10.0.0.1", "10.0.0.3"}},
      {2, "10.0.0.1", {"10.0.0.2", "10.0.0.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropAt);
    ServerAddressList list;
    reject(list, numbered(3));
    for (int i = 0; i < c.dropAt; ++i) list.selectNext();
    list.dropCurrent();
    EXPECT_EQ(list.count(), 2u);
    EXPECT_EQ(host(list), c.selectedAfter);
    for (const std::string& next : c.walk) {
      list.selectNext();
      EXPECT_EQ(host(list), next);
    }
  }
}

// Each drop selects the next host by itself, so a loop of use and drop visits every address once.
// Dropping the last one must also reset the position, which expectEmpty checks.
TEST(ServerAddressListTest, FailingOverThroughEveryEntryEndsEmpty) {
  ServerAddressList list;
  reject(list, numbered(3));
  const char* const used[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  for (const char* text : used) {
    EXPECT_EQ(host(list), text);
    list.dropCurrent();
  }
  expectEmpty(list);
  EXPECT_FALSE(list.selectNext());
  expectEmpty(list);
}

TEST(ServerAddressListTest, ClearForgetsEntriesAndSelection) {
  ServerAddressList list;
  reject(list, numbered(4));
  // Moves to position 1, so that clear() has a selection other than the first to forget.
  list.selectNext();
  list.clear();
  expectEmpty(list);
  EXPECT_FALSE(list.selectNext());
  reject(list, numbered(2));
  EXPECT_EQ(host(list), "10.0.0.1");
}

}  // namespace
}  // namespace mrv::strupdate
