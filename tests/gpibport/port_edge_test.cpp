// Replies at the edges: version texts that end early, and reads that fill
// the whole receive area.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "drivers/shared/gpibport/gpibport.h"
#include "hook_recorder.h"
#include "scripted_peer.h"

namespace {

TEST(VersionParse, ReadsNoFurtherThanTheReply) {
  const struct {
    const char* reply;
    int major, minor, revision, extended;
  } cases[] = {
      {"Prologix GPIB-USB Controller version 6.107\r\n", 6, 107, 0, 1},
      {"Prologix GPIB-USB Controller version 3.12c\r\n", 3, 12, 'c', 1},
      {"Prologix GPIB-USB Controller version 3.12b\r\n", 3, 12, 'b', 0},
      {"version 3.12\n", 3, 12, '\n', 0},
      {"version 3.1\n", 3, 1, 0, 0},
      {"version 3\n", 3, 0, 0, 0},
      {"version \n", 1, 0, 0, 0},
      {"no version text here\n", 1, 0, 0, 0},
      {"AR488 GPIB controller, ver. 0.53.04\r\n", 1, 0, 0, 0},
      {"version 99999999999999.99999999999999\n", 1000000, 1000000, 0, 1},
      {"version -3.12c\n", -3, 12, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    SCRIPTED_PEER peer([&c](const std::string& line) { return line == "++ver" ? std::string(c.reply) : ""; });
    ASSERT_GT(peer.port(), 0);
    HOOK_RECORDER rec;
    GPIBPORT port;
    port.owner = &rec;
    port.select_interface(peer.descriptor().c_str());
    ASSERT_EQ(port.open(10, HOOK_RECORDER::hook, false, 300, -1, false, 4096, false), 1) << rec.all();
    EXPECT_EQ(port.fw_major, c.major);
    EXPECT_EQ(port.fw_minor, c.minor);
    EXPECT_EQ(port.fw_revision, c.revision);
    EXPECT_EQ(port.extended_commands, c.extended);
    port.close(false);
  }
}

// The parse itself, for the forms no simulated adapter sends: a byte above
// 127 where the letter of 3.12c stands is no letter at all.
TEST(VersionParse, FormsOfTheReply) {
  const struct {
    const char* reply;
    int major, minor, revision;
    bool extended;
  } cases[] = {
      {"version 3.12\xE9\r\n", 3, 12, -23, false},
      {"version 3.12\xFF", 3, 12, -1, false},
      {"version 3.12C", 3, 12, 'C', true},
      {"version 3.12d", 3, 12, 'd', true},
      {"version 3.13", 3, 13, 0, true},
      {"version 6.107", 6, 107, 0, true},
      {"version 3.", 3, 0, 0, false},
      {"ersion ersion 4.1", 1, 0, 0, false},
      {"\xC3\xA9version 4.40", 4, 40, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    int32_t major = 1, minor = 0, revision = 0;
    parse_adapter_version(c.reply, &major, &minor, &revision);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(revision, c.revision);
    EXPECT_EQ(adapter_has_extended_commands(major, minor, revision), c.extended);
  }
}

// A reply longer than the receive area arrives as a full area of 65,536
// bytes; the port ends the text after all of them.
TEST(LongReply, FillsTheWorkBufferAndIsTerminated) {
  const std::string huge(70000, '7');
  SCRIPTED_PEER peer([&huge](const std::string& line) { return line == "DUMP?" ? huge + "\n" : ""; });
  ASSERT_GT(peer.port(), 0);
  HOOK_RECORDER rec;
  GPIBPORT port;
  port.owner = &rec;
  port.select_interface(peer.descriptor().c_str(), KIND_TCP_INSTRUMENT);
  ASSERT_EQ(port.open(3, HOOK_RECORDER::hook, false, 1500, -1, false, 4096, false), 1) << rec.all();
  ASSERT_EQ(port.send("DUMP?"), 1);
  int status = 0;
  char* part = port.receive(-1, true, false, &status);
  ASSERT_NE(part, nullptr) << rec.all();
  EXPECT_EQ(status, RX_FULL);
  EXPECT_EQ(std::strlen(part), static_cast<size_t>(RECV_AREA_SIZE));
  std::string rest;
  for (int i = 0; i < 10 && status != RX_TERMINATED; ++i) {
    part = port.receive(-1, true, false, &status);
    ASSERT_NE(part, nullptr);
    rest += part;
  }
  EXPECT_EQ(rest, std::string(70000 - RECV_AREA_SIZE, '7') + "\n");

  // The same through receive_bytes: the whole area, no terminator needed.
  ASSERT_EQ(port.send("DUMP?"), 1);
  int count = 0;
  uint8_t* bytes = port.receive_bytes(-1, true, false, &count);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(count, RECV_AREA_SIZE);
  EXPECT_EQ(bytes[count - 1], '7');
  EXPECT_TRUE(rec.reports.empty()) << rec.all();
}

// A command that fills the work buffer to its last byte still goes out
// whole; one byte more is refused.
TEST(LongCommand, LargestThatFitsIsSentWhole) {
  SCRIPTED_PEER peer([](const std::string&) { return std::string(); });
  HOOK_RECORDER rec;
  GPIBPORT port;
  port.owner = &rec;
  port.select_interface(peer.descriptor().c_str(), KIND_TCP_INSTRUMENT);
  ASSERT_EQ(port.open(3, HOOK_RECORDER::hook, false, 1500, -1, false, 4096, false), 1) << rec.all();
  const std::string largest(GPIBPORT_WORK_SIZE - 2, 'c');
  EXPECT_EQ(port.send(largest.c_str()), 1);
  EXPECT_EQ(port.send((largest + "c").c_str()), 0);
  ASSERT_EQ(rec.reports.size(), 1u);
  for (int i = 0; i < 200 && peer.received().size() < largest.size() + 2; ++i) usleep(10000);
  EXPECT_EQ(peer.received(), largest + "\r\n");
}

// Data for a Prologix adapter is escaped in pieces of 4096 bytes; on the
// wire it is every byte, escaped, in order, whatever falls on the edges of
// the pieces.
TEST(PrologixBytes, EscapedWholeAcrossPieces) {
  SCRIPTED_PEER peer([](const std::string& line) {
    return line == "++ver" ? std::string("Prologix GPIB-ETHERNET Controller version 01.06.06.00\r\n") : "";
  });
  ASSERT_GT(peer.port(), 0);
  HOOK_RECORDER rec;
  GPIBPORT port;
  port.owner = &rec;
  ASSERT_EQ(port.select_interface(peer.descriptor().c_str()), KIND_PROLOGIX_LAN);
  ASSERT_EQ(port.open(10, HOOK_RECORDER::hook, false, 1500, -1, false, 4096, false), 1) << rec.all();
  for (int i = 0; i < 200 && peer.received().find("++addr 10\r\n") == std::string::npos; ++i) usleep(10000);
  const size_t opened = peer.received().size();

  // An escape that would end one piece, a run of escapes over the next
  // edges, and every byte value.
  std::string data(4095, 'a');
  data += '+';
  data += std::string(5000, '\r');
  for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
  data += std::string(3000, 'z') + "\n\x1b+";
  std::string wire;
  for (char c : data) {
    if (c == '\r' || c == '\n' || c == '\x1b' || c == '+') wire += '\x1b';
    wire += c;
  }
  ASSERT_EQ(port.send_bytes(data.data(), static_cast<int>(data.size())), 1);
  for (int i = 0; i < 300 && peer.received().size() < opened + wire.size(); ++i) usleep(10000);
  EXPECT_TRUE(peer.received().substr(opened) == wire)
      << "sent " << peer.received().size() - opened << " bytes of " << wire.size();
  EXPECT_TRUE(rec.reports.empty()) << rec.all();
}

}  // namespace
