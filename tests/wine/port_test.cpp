// The Windows port and byte streams, driven by u62-port.exe under Wine,
// against the simulators: the interlock between Windows processes, floods,
// a connection the far side drops, and refused descriptors.
#include <memory>

#include "sim/sim.h"
#include "wine_run.h"

using winetest::WINE_RUN;

namespace {

const char kPort[] = "tests/win32/u62-port.exe";

class WinePort : public ::testing::Test {
 protected:
  void SetUp() override { U62_NEED_WINE(kPort); }

  std::unique_ptr<u62sim::Simulator> start(u62sim::TransportKind kind, int com = 0) {
    u62sim::TransportOptions options;
    options.devices_dir = winetest::dosdevices();
    options.com_number = com;
    options.model.measurement_time = std::chrono::milliseconds(10);
    std::string error;
    auto sim = u62sim::start_simulator(kind, options, &error);
    EXPECT_TRUE(sim) << error;
    return sim;
  }
};

}  // namespace

// A port one Windows process holds is refused to another, and so is every
// adapter while the adapter's configuration program is running.
TEST_F(WinePort, InterlockBetweenWindowsProcesses) {
  auto sim = start(u62sim::TransportKind::PrologixUsb, 31);
  ASSERT_TRUE(sim);
  {
    WINE_RUN holder;
    holder.start(kPort, {"COM31", "10", "open", "sleep:8000", "close-local"});
    ASSERT_TRUE(holder.wait_for_output("open ok", 30000)) << winetest::read_all(holder.dir + "/stdout");
    WINE_RUN second;
    ASSERT_TRUE(second.run(kPort, {"COM31", "10", "open"}, 30000)) << second.both();
    EXPECT_EQ(second.exit_code(), 1) << second.both();
    EXPECT_NE(second.out.find("hook: Port in use"), std::string::npos) << second.both();
    ASSERT_TRUE(holder.wait(30000)) << holder.both();
    EXPECT_EQ(holder.exit_code(), 0) << holder.both();
  }
  {
    WINE_RUN configurator;
    configurator.start(kPort, {"-", "0", "hold:Prologix:8000"});
    ASSERT_TRUE(configurator.wait_for_output("holding Prologix", 30000));
    for (const char* descriptor : {"COM31", "GPIB0", "127.0.0.1:1"}) {
      SCOPED_TRACE(descriptor);
      WINE_RUN opener;
      ASSERT_TRUE(opener.run(kPort, {descriptor, "3", "open:1500"}, 30000)) << opener.both();
      EXPECT_EQ(opener.exit_code(), 1) << opener.both();
      EXPECT_NE(opener.out.find("hook: Please exit from PROLOGIX.EXE first"), std::string::npos) << opener.both();
    }
  }
  // Free again: the adapter opens and answers.
  WINE_RUN again;
  ASSERT_TRUE(again.run(kPort, {"COM31", "10", "open", "query:*IDN?", "close-local"}, 30000)) << again.both();
  EXPECT_EQ(again.exit_code(), 0) << again.both();
  EXPECT_NE(again.out.find("reply: PICOTEST"), std::string::npos) << again.both();
}

// A counter that floods the line is nudged once, and the flush gives up
// after its window instead of reading for ever.
TEST_F(WinePort, FloodIsNudgedOnceThenAbandoned) {
  auto sim = start(u62sim::TransportKind::TcpInstrument);
  ASSERT_TRUE(sim);
  u62sim::Faults flood;
  flood.flood = true;
  flood.flood_interval = std::chrono::microseconds(200);
  WINE_RUN run;
  run.start(kPort, {".", "127.0.0.1:" + std::to_string(sim->port()), "open", "sleep:500", "flush", "close"});
  ASSERT_TRUE(run.wait_for_output("open ok", 30000));
  sim->set_faults(flood);
  ASSERT_TRUE(run.wait(30000)) << run.both();
  EXPECT_NE(run.out.find("Flood detected in flush_receive_buffers()"), std::string::npos) << run.both();
  EXPECT_NE(run.out.find("flush ok"), std::string::npos) << run.both();
  EXPECT_NE(sim->record().received.find(" "), std::string::npos);
}

// The far side closes while a reply is awaited: the read ends at once with
// the closed-connection report, not after a time-out.
TEST_F(WinePort, DroppedConnectionIsReportedAtOnce) {
  auto sim = start(u62sim::TransportKind::TcpInstrument);
  ASSERT_TRUE(sim);
  WINE_RUN run;
  run.start(kPort, {".", "127.0.0.1:" + std::to_string(sim->port()), "open", "query:*IDN?", "sleep:1000",
                    "receive"});
  ASSERT_TRUE(run.wait_for_output("query ok", 30000)) << winetest::read_all(run.dir + "/stdout");
  sim->stop();
  ASSERT_TRUE(run.wait(30000)) << run.both();
  EXPECT_NE(run.out.find("hook: ibrd Error: 0x8"), std::string::npos) << run.both();
  EXPECT_NE(run.out.find("receive fail"), std::string::npos) << run.both();
}

// Descriptors a user can mistype end in the driver's messages, never in a
// hang or a crash.
TEST_F(WinePort, BadDescriptorsAreRefused) {
  struct CASE {
    std::string descriptor, expected;
  } cases[] = {
      {"COM99", "Port unavailable or in use"},
      {std::string(600, 'C'), "kind: 0\nhook: Port unavailable or in use"},
      {"COM31:" + std::string(400, 'b'), "kind: 0\nhook: Port unavailable or in use"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.descriptor.substr(0, 20));
    WINE_RUN run;
    ASSERT_TRUE(run.run(kPort, {c.descriptor, "10", "open:1500"}, 30000)) << run.both();
    EXPECT_EQ(run.exit_code(), 1) << run.both();
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.both();
  }
}

// The COM ports the dialog offers are the present devices of the system's
// "Ports" class. Wine registers none for its dosdevices links, so the test
// plugs them in as the system does for a USB serial adapter. No LAN
// discovery here: nothing is broadcast.
TEST_F(WinePort, ComPortsAreListedAsTheSystemReportsThem) {
  auto sim = start(u62sim::TransportKind::PrologixUsb, 33);
  ASSERT_TRUE(sim);
  WINE_RUN run;
  ASSERT_TRUE(run.run(kPort, {"-", "0", "list", "plug:COM33:USB Serial Port", "plug:COM34:Toshiba BT Port",
                              "plug:COM35:_`__ Prefixed Port", "plug:LPT1:Printer Port", "list", "unplug:COM33",
                              "unplug:COM34", "unplug:COM35", "unplug:LPT1", "list"},
                      60000))
      << run.both();
  EXPECT_EQ(run.exit_code(), 0) << run.both();
  std::string out = run.out;
  size_t first = out.find("interfaces: "), second = out.find("interfaces: ", first + 1),
         third = out.find("interfaces: ", second + 1);
  ASSERT_NE(third, std::string::npos) << out;
  std::string before = out.substr(first, second - first), plugged = out.substr(second, third - second),
              after = out.substr(third);
  EXPECT_EQ(before.find("COM33"), std::string::npos) << before;
  EXPECT_NE(plugged.find("entry: COM33 (USB Serial Port) | COM33 | kind 1"), std::string::npos) << plugged;
  EXPECT_NE(plugged.find("entry: COM35 (Prefixed Port) | COM35 | kind 1"), std::string::npos) << plugged;
  EXPECT_EQ(plugged.find("Toshiba"), std::string::npos) << plugged;
  EXPECT_EQ(plugged.find("LPT1"), std::string::npos) << plugged;
  EXPECT_EQ(after.find("COM3"), std::string::npos) << after;
}
