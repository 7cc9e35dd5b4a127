// Interface discovery of the Windows module under Wine: LAN discovery of the
// simulated adapter inside a network namespace of this test's own, over a
// veth pair. Wine creates sockets in its server process, so the Wine server
// must start inside the namespace too: the test runs the Windows program in
// a copy of the build's prefix made here, whose server nobody outside has
// started.
#include <sys/stat.h>

#include <cstring>

#include "drivers/shared/gpibport/interface_entry.h"
#include "sim/sim.h"
#include "wine_run.h"

using winetest::in_private_netns;
using winetest::WINE_RUN;

namespace {

const char kPort[] = "tests/win32/u62-port.exe";

}  // namespace

TEST(WineDiscovery, FindsTheSimulatedAdapterThroughWinSock) {
  ASSERT_TRUE(in_private_netns()) << "refusing to broadcast outside a private network namespace";
  U62_NEED_WINE(kPort);
  ASSERT_TRUE(winetest::exists(winetest::prefix() + "/system.reg")) << "the build's Wine prefix is not made";
  u62sim::DiscoveryOptions options;
  options.allow_start = true;
  u62sim::AdapterIdentity adapter;
  adapter.address = {10, 99, 0, 2};
  adapter.mask = {255, 255, 255, 0};
  adapter.mac = {0x00, 0x21, 0x69, 0x0A, 0x0B, 0x0C};
  options.adapters = {adapter};
  u62sim::DiscoveryResponder responder(options);
  std::string error;
  ASSERT_TRUE(responder.start(&error)) << error;

  WINE_RUN run;
  std::string prefix = winetest::private_prefix(run.dir);
  ASSERT_FALSE(prefix.empty());
  run.env.push_back({"WINEPREFIX", prefix});
  run.env.push_back({"U62_WINEPREFIX", prefix});
  // wine_run.h points WINEPREFIX at the build's prefix; this run's own wins.
  ASSERT_TRUE(run.run(kPort, {"-", "0", "list:lan"}, 60000)) << run.both();
  EXPECT_EQ(run.exit_code(), 0) << run.both();
  EXPECT_GE(responder.requests_answered(), 1u) << run.both();
  EXPECT_NE(run.out.find("entry: Prologix GPIB-ETHERNET (10.99.0.2) | 10.99.0.2:1234 | kind " +
                         std::to_string(IFACE_PROLOGIX_LAN)),
            std::string::npos)
      << run.both();
  std::string kill = "WINEPREFIX='" + prefix + "' wineserver -k >/dev/null 2>&1";
  (void)std::system(kill.c_str());
}

int main(int argc, char** argv) { return winetest::main_in_own_namespace(argc, argv, true); }
