// orvane-host.exe, the Windows host program, loading the 32-bit module under
// Wine and acquiring from the simulators over every kind of connection.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <memory>

#include "sim/sim.h"
#include "wine_run.h"
#include "tests/support/loopback.h"

using winetest::WINE_RUN;

namespace {

const char kHost[] = "host/orvane-host.exe";

std::vector<std::string> readings_in(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream lines(winetest::read_all(path));
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

std::vector<std::string> module_args() { return {"--module", winetest::win32_dir() + "/driver/U6200A.ovd"}; }

// The stand-in NI library goes into the program's working folder, which the
// system searches for a library loaded by name.
void provide_ni_library(WINE_RUN& run) {
  std::string cp = "cp '" + winetest::win32_dir() + "/sim/ni488/GPIB-32.DLL' '" + run.dir + "/'";
  ASSERT_EQ(std::system(cp.c_str()), 0) << cp;
}

enum KIND { LAN, USB, SERIAL, TCP, NI };
const char* kind_name(KIND k) {
  static const char* names[] = {"LAN", "USB", "SERIAL", "TCP", "NI"};
  return names[k];
}

struct Connection {
  std::unique_ptr<u62sim::Simulator> sim;
  std::string interface_text, address = "10";
};

// A simulated counter with numbered readings behind the given connection;
// COM numbers are this test program's own, so other suites may run beside.
Connection connect(KIND kind, WINE_RUN& run, int gate_ms, const std::string& devices = winetest::dosdevices()) {
  Connection c;
  u62sim::TransportOptions options;
  options.devices_dir = devices;
  options.gpib_address = 10;
  options.adapter_address = 10;
  options.model.measurement_time = std::chrono::milliseconds(gate_ms);
  options.model.numbered = true;
  options.model.mode = u62sim::CounterMode::Frequency;
  std::string error;
  switch (kind) {
    case LAN:
      c.sim = u62sim::start_simulator(u62sim::TransportKind::PrologixLan, options, &error);
      if (c.sim) c.interface_text = "127.0.0.1:" + std::to_string(c.sim->port());
      break;
    case USB:
      options.com_number = 27;
      c.sim = u62sim::start_simulator(u62sim::TransportKind::PrologixUsb, options, &error);
      c.interface_text = "COM27";
      break;
    case SERIAL:
      options.com_number = 28;
      c.sim = u62sim::start_simulator(u62sim::TransportKind::SerialInstrument, options, &error);
      c.interface_text = "COM28:baud=9600 parity=N data=8 stop=1";
      break;
    case TCP:
      c.sim = u62sim::start_simulator(u62sim::TransportKind::TcpInstrument, options, &error);
      c.interface_text = ".";
      if (c.sim) c.address = "127.0.0.1:" + std::to_string(c.sim->port());
      break;
    case NI:
      c.interface_text = "GPIB0";
      c.address = "3";
      provide_ni_library(run);
      run.env.push_back({"U62_NI_SIM_GATE_MS", std::to_string(gate_ms)});
      run.env.push_back({"U62_NI_SIM_NUMBERED", "1"});
      run.env.push_back({"U62_NI_SIM_MODE", "freq"});
      break;
  }
  if (kind != NI) {
    EXPECT_TRUE(c.sim) << error;
  }
  return c;
}

class HostExe : public ::testing::Test {
 protected:
  void SetUp() override { U62_NEED_WINE(kHost); }
};

}  // namespace

// Every kind of connection, numbered readings: none lost, none repeated, and
// the counter handed back in continuous mode (and to local control behind
// an adapter) with the very bytes the Linux module sends.
TEST_F(HostExe, EveryConnectionKindDeliversEveryReadingAndClosesTheDialogue) {
  for (KIND kind : {TCP, LAN, USB, SERIAL, NI}) {
    SCOPED_TRACE(kind_name(kind));
    WINE_RUN run;
    Connection c = connect(kind, run, 10);
    if (kind != NI && !c.sim) continue;
    std::string file = run.dir + "/readings.txt";
    std::vector<std::string> args{"--interface", c.interface_text, "--address", c.address, "--data-type", "freq",
                                  "--no-dialog", "--no-settings-write", "--readings", "30", "--quiet",
                                  "--output", file};
    for (auto& a : module_args()) args.push_back(a);
    ASSERT_TRUE(run.run(kHost, args, 90000)) << run.both();
    EXPECT_EQ(run.exit_code(), 0) << run.both();
    std::vector<std::string> got = readings_in(file);
    ASSERT_EQ(got.size(), 30u) << run.both();
    long long first = u62sim::decode_numbered(std::strtod(got[0].c_str(), nullptr));
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(u62sim::decode_numbered(std::strtod(got[i].c_str(), nullptr)), first + static_cast<long long>(i))
          << "reading " << i << ": " << got[i];
    if (!c.sim) continue;
    std::string received = c.sim->record().received;
    size_t cont = received.rfind("INIT:CONT ON;*WAI");
    ASSERT_NE(cont, std::string::npos) << received.substr(received.size() > 400 ? received.size() - 400 : 0);
    EXPECT_EQ(received.substr(cont), kind == LAN || kind == USB ? "INIT:CONT ON;*WAI\r\n++auto 0\r\n++loc\r\n"
                                                                : "INIT:CONT ON;*WAI\r\n");

    // The Linux module, run the same way, sends the very same bytes.
    WINE_RUN linux_run;
    std::string devices = linux_run.dir + "/devices";
    mkdir(devices.c_str(), 0755);
    Connection l = connect(kind, linux_run, 10, devices);
    ASSERT_TRUE(l.sim);
    std::vector<std::string> linux_args{winetest::source_dir() + "/build/default/host/orvane-host",
                                        "--module", winetest::source_dir() + "/build/default/driver/U6200A.ovd",
                                        "--interface", l.interface_text, "--address", l.address, "--data-type",
                                        "freq", "--no-dialog", "--no-settings-write", "--readings", "30", "--quiet",
                                        "--output", linux_run.dir + "/readings.txt"};
    std::string cmd = "cd '" + linux_run.dir + "' && ORVANE_DEVICES='" + devices + "' ORVANE_MARK_DIR='" +
                      linux_run.dir + "' XDG_CONFIG_HOME='" + linux_run.dir + "' timeout 60";
    for (auto& a : linux_args) cmd += " '" + a + "'";
    cmd += " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string linux_received = l.sim->record().received;
    // The address of a TCP peer differs between the two runs, nothing else.
    EXPECT_EQ(received, linux_received);
  }
}

TEST_F(HostExe, CtrlCStopsCleanly) {
  WINE_RUN run;
  Connection c = connect(TCP, run, 50);
  ASSERT_TRUE(c.sim);
  std::string file = run.dir + "/readings.txt";
  std::vector<std::string> args{"--interface", ".", "--address", c.address, "--data-type", "freq", "--no-dialog",
                                "--no-settings-write", "--seconds", "60", "--output", file};
  for (auto& a : module_args()) args.push_back(a);
  run.start(kHost, args);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (readings_in(file).size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(readings_in(file).size(), 3u);
  kill(run.pid, SIGINT);
  ASSERT_TRUE(run.wait(20000)) << run.both();
  EXPECT_EQ(run.exit_code(), 0) << run.both();
  EXPECT_NE(run.out.find("Stopping"), std::string::npos) << run.both();
  std::string received = c.sim->record().received;
  EXPECT_EQ(received.substr(received.rfind("INIT")), "INIT:CONT ON;*WAI\r\n");
  EXPECT_TRUE(c.sim->model().continuous());
}

// What a user meets when the connection cannot be made: the driver's own
// failure text, exit status 1, and no hang.
TEST_F(HostExe, FailuresEndWithTheDriversMessage) {
  struct CASE {
    std::string interface_text, address, expected;
  } cases[] = {
      {".", "127.0.0.1:" + std::to_string(closed_loopback_port()), "Unable to connect to server"},
      {"COM99", "10", "Port unavailable or in use"},
      {"GPIB0", "3", "National Instruments board (GPIB0) not found"},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.interface_text);
    WINE_RUN run;
    std::vector<std::string> args{"--interface", k.interface_text, "--address", k.address, "--no-dialog",
                                  "--no-settings-write", "--settings-folder", run.dir + "/settings", "--output", run.dir + "/none.txt"};
    for (auto& a : module_args()) args.push_back(a);
    ASSERT_TRUE(run.run(kHost, args, 60000)) << run.both();
    EXPECT_EQ(run.exit_code(), 1) << run.both();
    EXPECT_NE(run.both().find(k.expected), std::string::npos) << run.both();
  }
}

// A settings text the system refuses is shown, and the line goes on with
// the port's own settings, as on Linux.
TEST_F(HostExe, RefusedSerialSettingsAreShownAndTheLineStillWorks) {
  u62sim::TransportOptions options;
  options.devices_dir = winetest::dosdevices();
  options.com_number = 29;
  options.model.measurement_time = std::chrono::milliseconds(10);
  std::string error;
  auto serial = u62sim::start_simulator(u62sim::TransportKind::SerialInstrument, options, &error);
  ASSERT_TRUE(serial) << error;
  WINE_RUN run;
  std::vector<std::string> args{"--interface", "COM29:baud=fast", "--address", "10", "--no-dialog",
                                "--no-settings-write", "--readings", "3", "--output", run.dir + "/r.txt"};
  for (auto& a : module_args()) args.push_back(a);
  ASSERT_TRUE(run.run(kHost, args, 60000)) << run.both();
  EXPECT_EQ(run.exit_code(), 0) << run.both();
  EXPECT_NE(run.err.find("[BuildCommDCB: baud=fast] "), std::string::npos) << run.both();
  EXPECT_EQ(readings_in(run.dir + "/r.txt").size(), 3u);
}
