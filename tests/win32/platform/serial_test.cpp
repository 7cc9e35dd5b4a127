// Serial ports through the Win32 communications API. The settings texts and
// the refusal of devices that are no serial port need nothing from outside.
// The SerialPair tests need two COM ports joined like a null-modem cable,
// named in ORVANE_TEST_COM_A and ORVANE_TEST_COM_B; serial-pair.sh (beside
// this file) makes them from a pseudo-terminal pair linked into the Wine
// prefix's dosdevices folder. Without them those tests skip.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "child.h"
#include "drivers/shared/comblock/serblock.h"
#include "platform/clock.h"
#include "platform/comname.h"
#include "platform/msgbox.h"
#include "platform/serial.h"

// Settings texts are the system's to read: what BuildCommDCBA takes (the
// texts below are taken by every Windows and by Wine) gives the fields it
// set, and what it refuses fails, so that the stream shows its
// "BuildCommDCB" box.
TEST(SerialSettings, TheSystemReadsTheText) {
  struct {
    const char* text;
    uint32_t baud;
    int data;
    char parity;
    int stop;  // -1: not checked (Wine sets one stop bit when none is given)
  } accepted[] = {
      {"baud=115200 parity=N data=8 stop=1", 115200, 8, 'N', PLAT_STOP_1},
      {"BAUD=9600 PARITY=e DATA=7 STOP=2", 9600, 7, 'E', PLAT_STOP_2},
      {"baud=4800 parity=o data=5 stop=1.5", 4800, 5, 'O', PLAT_STOP_1_5},
      {"baud=110", 110, 0, 0, PLAT_STOP_2},  // 110 baud sends two stop bits
      {"parity=s", 0, 0, 'S', -1},
      {"baud=2400 parity=m", 2400, 0, 'M', -1},
      {"96,n,8,1", 9600, 8, 'N', PLAT_STOP_1},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    PLAT_SERIAL_LINE line;
    ASSERT_TRUE(plat_serial_parse_settings(c.text, &line));
    EXPECT_EQ(line.baud, c.baud);
    EXPECT_EQ(line.data_bits, c.data);
    EXPECT_EQ(line.parity, c.parity);
    if (c.stop >= 0) {
      EXPECT_EQ(line.stop_bits, c.stop);
    }
  }
  PLAT_SERIAL_LINE line;
  ASSERT_TRUE(plat_serial_parse_settings("9600,n,8,1,p", &line));
  EXPECT_EQ(line.out_cts, PLAT_SWITCH_ON);
  EXPECT_EQ(line.rts, PLAT_RTS_HANDSHAKE);
  ASSERT_TRUE(plat_serial_parse_settings("9600,n,8,1,x", &line));
  EXPECT_EQ(line.xon, PLAT_SWITCH_ON);
  ASSERT_TRUE(plat_serial_parse_settings("baud=9600 xon=on", &line));
  EXPECT_EQ(line.xon, PLAT_SWITCH_ON);
  EXPECT_EQ(line.out_cts, PLAT_SWITCH_UNSET) << "a keyed text leaves what it does not name";

  const char* refused[] = {"",        "   ",       "baud=fast",   "baud=9600 parity=X", "data=9",
                           "stop=3",  "speed=9600", "baud = 9600", "baud=0",             "9600,n,8,1,q"};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(plat_serial_parse_settings(text, &line));
    EXPECT_EQ(line.baud, 0u);
    EXPECT_EQ(line.parity, 0);
  }
  EXPECT_FALSE(plat_serial_parse_settings(nullptr, &line));
}

// A device name may name any device; only a communications port is opened
// for use, so a descriptor can never make the driver write to a disk.
TEST(SerialOpen, OnlyCommunicationsDevicesOpen) {
  char path[PLAT_COM_PATH_SIZE];
  const char* not_ports[] = {"NUL", "C:", "CONOUT$"};
  for (const char* name : not_ports) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(plat_com_path_for_name(name, path, sizeof path));
    EXPECT_EQ(plat_serial_open(path), nullptr);
    EXPECT_NE(GetLastError(), 0u);
  }
  ASSERT_TRUE(plat_com_path_for_name("COM250", path, sizeof path));
  EXPECT_EQ(plat_serial_open(path), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

namespace {

class SerialPair : public testing::Test {
 protected:
  void SetUp() override {
    const char* a = std::getenv("ORVANE_TEST_COM_A");
    const char* b = std::getenv("ORVANE_TEST_COM_B");
    if (!a || !b || !*a || !*b) {
      GTEST_SKIP() << "no COM port pair (run through serial-pair.sh)";
    }
    name_a = a;
    name_b = b;
    ASSERT_TRUE(plat_com_path_for_name(a, path_a, sizeof path_a));
    ASSERT_TRUE(plat_com_path_for_name(b, path_b, sizeof path_b));
    port_a = open_raw(path_a);
    port_b = open_raw(path_b);
    ASSERT_NE(port_a, nullptr) << path_a << " " << GetLastError();
    ASSERT_NE(port_b, nullptr) << path_b << " " << GetLastError();
    // Whatever an earlier test left in the pair is not this test's.
    Sleep(50);
    plat_serial_purge(port_a, PLAT_PURGE_RXCLEAR, 0);
    plat_serial_purge(port_b, PLAT_PURGE_RXCLEAR, 0);
  }
  void TearDown() override {
    if (port_a) {
      EXPECT_TRUE(plat_serial_close(port_a));
    }
    if (port_b) {
      EXPECT_TRUE(plat_serial_close(port_b));
    }
  }
  static PLAT_SERIAL open_raw(const char* path) {
    PLAT_SERIAL p = plat_serial_open(path);
    if (!p) return nullptr;
    PLAT_SERIAL_STATE s;
    PLAT_SERIAL_LINE line;
    if (!plat_serial_get_state(p, &s) || !plat_serial_parse_settings("baud=115200 parity=N data=8 stop=1", &line)) {
      plat_serial_close(p);
      return nullptr;
    }
    s.baud = line.baud;
    s.data_bits = line.data_bits;
    s.parity = line.parity;
    s.stop_bits = line.stop_bits;
    s.binary = true;
    if (!plat_serial_set_state(p, &s) || !plat_serial_clear_timeouts(p)) {
      plat_serial_close(p);
      return nullptr;
    }
    return p;
  }
  // Reads one byte, waiting up to wait_ms; -1 when none came.
  static int read_byte(PLAT_SERIAL p, int wait_ms) {
    uint8_t cell = 0;
    PLAT_SERIAL_IO r = plat_serial_read_start(p, &cell);
    if (r == PLAT_SERIAL_PENDING) r = plat_serial_read_wait(p, wait_ms);
    if (r == PLAT_SERIAL_PENDING) plat_serial_purge(p, PLAT_PURGE_RXABORT, 250);
    return r == PLAT_SERIAL_DONE ? cell : -1;
  }
  static void write_all(PLAT_SERIAL p, const char* text) {
    PLAT_SERIAL_IO r = plat_serial_write_start(p, text, std::strlen(text));
    if (r == PLAT_SERIAL_PENDING) r = plat_serial_write_wait(p, 2000);
    ASSERT_EQ(r, PLAT_SERIAL_DONE);
  }

  std::string name_a, name_b;
  char path_a[PLAT_COM_PATH_SIZE] = "", path_b[PLAT_COM_PATH_SIZE] = "";
  PLAT_SERIAL port_a = nullptr, port_b = nullptr;
};

std::string g_caption;
int capture(const char*, const char* caption, unsigned, void*) {
  g_caption = caption;
  return PLAT_IDOK;
}

}  // namespace

// A pseudo-terminal keeps the speed, the stop bits and hardware flow
// control; Linux makes every pseudo-terminal 8 bits without parity, so those
// two are set but not read back.
TEST_F(SerialPair, LineStateReadsBackAsSet) {
  PLAT_SERIAL_STATE s;
  ASSERT_TRUE(plat_serial_get_state(port_a, &s));
  s.baud = 9600;
  s.data_bits = 7;
  s.parity = PLAT_PARITY_EVEN;
  s.stop_bits = PLAT_STOP_2;
  s.out_cts_flow = true;
  s.rts_control = PLAT_RTS_HANDSHAKE;
  ASSERT_TRUE(plat_serial_set_state(port_a, &s));
  PLAT_SERIAL_STATE back;
  ASSERT_TRUE(plat_serial_get_state(port_a, &back));
  EXPECT_EQ(back.baud, 9600u);
  EXPECT_EQ(back.stop_bits, PLAT_STOP_2);
  EXPECT_TRUE(back.out_cts_flow);

  PLAT_SERIAL_STATE bad = back;
  bad.baud = 19200;
  bad.data_bits = 9;
  EXPECT_FALSE(plat_serial_set_state(port_a, &bad));
  bad = back;
  bad.baud = 19200;
  bad.parity = 'X';
  EXPECT_FALSE(plat_serial_set_state(port_a, &bad));
  ASSERT_TRUE(plat_serial_get_state(port_a, &back));
  EXPECT_EQ(back.baud, 9600u) << "a refused state leaves the port as it was";
  uint32_t queue = 1;
  EXPECT_TRUE(plat_serial_receive_queue(port_a, &queue));
}

TEST_F(SerialPair, BytesPassBothWaysOneReadAtATime) {
  write_all(port_b, "1.25E-6\r\n");
  std::string got;
  for (int c; got.size() < 9 && (c = read_byte(port_a, 2000)) >= 0;) got += static_cast<char>(c);
  EXPECT_EQ(got, "1.25E-6\r\n");
  write_all(port_a, "++ver\r\n");
  got.clear();
  for (int c; got.size() < 7 && (c = read_byte(port_b, 2000)) >= 0;) got += static_cast<char>(c);
  EXPECT_EQ(got, "++ver\r\n");
}

TEST_F(SerialPair, SilentReadWaitsItsSliceAndEndsWithThePurge) {
  uint8_t cell = 0;
  ASSERT_EQ(plat_serial_read_start(port_a, &cell), PLAT_SERIAL_PENDING);
  uint32_t start = plat_tick_ms();
  EXPECT_EQ(plat_serial_read_wait(port_a, 200), PLAT_SERIAL_PENDING);
  int32_t took = static_cast<int32_t>(plat_tick_ms() - start);
  EXPECT_GE(took, 190);
  EXPECT_LT(took, 1000);
  EXPECT_TRUE(plat_serial_purge(port_a, PLAT_PURGE_RXABORT, 250));
  EXPECT_EQ(plat_serial_read_wait(port_a, 0), PLAT_SERIAL_FAILED) << "nothing is pending after the purge";
  // A byte that comes later goes to the next read, not to the old cell.
  cell = 0;
  write_all(port_b, "Q");
  EXPECT_EQ(read_byte(port_a, 2000), 'Q');
  EXPECT_EQ(cell, 0);
}

TEST_F(SerialPair, PurgeDropsWhatCameUnread) {
  write_all(port_b, "stale");
  Sleep(200);
  EXPECT_TRUE(plat_serial_purge(port_a, PLAT_PURGE_RXCLEAR, 0));
  EXPECT_EQ(read_byte(port_a, 200), -1);
}

TEST_F(SerialPair, WriteThatCannotFinishIsAbortedAndTheHandleCloses) {
  // A megabyte to a peer that reads nothing cannot be taken at once.
  static char block[1 << 20];
  std::memset(block, 'B', sizeof block);
  PLAT_SERIAL_IO r = plat_serial_write_start(port_a, block, sizeof block);
  if (r == PLAT_SERIAL_DONE) {
    GTEST_SKIP() << "the device took a megabyte at once";
  }
  ASSERT_EQ(r, PLAT_SERIAL_PENDING);
  EXPECT_EQ(plat_serial_write_wait(port_a, 100), PLAT_SERIAL_PENDING);
  EXPECT_TRUE(plat_serial_purge(port_a, PLAT_PURGE_TXABORT | PLAT_PURGE_TXCLEAR, 250));
  EXPECT_EQ(plat_serial_write_wait(port_a, 0), PLAT_SERIAL_FAILED) << "nothing is pending after the purge";
  uint8_t cell;
  ASSERT_EQ(plat_serial_read_start(port_a, &cell), PLAT_SERIAL_PENDING);
  // Closing with a read in flight settles it first.
  EXPECT_TRUE(plat_serial_close(port_a));
  port_a = nullptr;
}

TEST_F(SerialPair, SecondOpenOfAnOpenPortFails) {
  if (wintest::under_wine()) {
    GTEST_SKIP() << "Wine does not keep a serial device to one handle";
  }
  EXPECT_EQ(plat_serial_open(path_a), nullptr);
}

// The stream on top: a settings text the system refuses is reported in the
// "BuildCommDCB" box and the port still opens with its line as it was, and
// a reply is read up to its terminator.
TEST_F(SerialPair, StreamReportsARefusedSettingsTextAndReads) {
  plat_serial_close(port_a);
  port_a = nullptr;
  plat_set_message_box_handler(capture, nullptr);
  {
    SERBLOCK stream((name_a + ":baud=fast").c_str(), nullptr);
    EXPECT_TRUE(stream.is_open());
    EXPECT_EQ(g_caption, "BuildCommDCB: baud=fast");
  }
  g_caption.clear();
  SERBLOCK stream((name_a + ":baud=115200 parity=N data=8 stop=1").c_str(), nullptr);
  ASSERT_TRUE(stream.is_open());
  EXPECT_EQ(g_caption, "");
  write_all(port_b, "1.25E-6\r\nnext");
  int count = 0, result = 0;
  uint8_t* area = stream.read(-1, 10, 2000, 200, nullptr, &count, &result);
  EXPECT_EQ(result, RX_TERMINATED);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area), count), "1.25E-6\r\n");
  plat_set_message_box_handler(nullptr, nullptr);
}
