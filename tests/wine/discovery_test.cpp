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

using winetest::WINE_RUN;

namespace {

const char kPort[] = "tests/win32/u62-port.exe";

std::string current_netns() {
  char buf[128] = "";
  ssize_t n = readlink("/proc/self/ns/net", buf, sizeof buf - 1);
  if (n > 0) buf[n] = '\0';
  return buf;
}

bool in_private_netns() {
  const char* outer = std::getenv("U62_NETNS_OUTER");
  return outer && *outer && current_netns() != outer;
}

// A prefix of links to the build's prefix, with registry files of its own
// (Wine rewrites them) and a server of its own (Wine keys the server by the
// prefix folder).
std::string private_prefix(const std::string& dir) {
  std::string p = dir + "/prefix";
  std::string cmd = "mkdir -p '" + p + "' && cp -rs '" + winetest::prefix() + "/.' '" + p +
                    "/' && for f in system.reg user.reg userdef.reg .update-timestamp; do rm -f '" + p +
                    "'/$f; cp '" + winetest::prefix() + "'/$f '" + p + "'/ 2>/dev/null; done; true";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return p;
}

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
  std::string prefix = private_prefix(run.dir);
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

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing && !in_private_netns()) {
    // Into a namespace of our own, with a veth pair, before anything is sent.
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 77;
    exe[n] = '\0';
    std::string bash = "bash", script = winetest::source_dir() + "/scripts/netns-run.sh", veth = "--veth",
                dashes = "--";
    std::vector<char*> args{bash.data(), script.data(), veth.data(), dashes.data(), exe};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("bash", args.data());
    std::printf("SKIP: cannot run %s\n", script.c_str());
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
