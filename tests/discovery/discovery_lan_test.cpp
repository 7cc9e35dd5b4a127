// Prologix LAN discovery over real UDP broadcasts. Every test runs in a
// network namespace of its own (scripts/netns-run.sh, with a veth pair for
// a broadcast-capable "local network"), so that no datagram leaves this
// run; main re-executes the binary through the script when it finds itself
// in the machine's own namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drivers/shared/gpibport/discovery/discovery.h"
#include "drivers/shared/gpibport/gpibport.h"
#include "platform/msgbox.h"
#include "platform/udp.h"
#include "sim/sim.h"
#include "sysfs_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using Mac = std::vector<uint8_t>;

// Reads the /proc/self/ns/net link, whose text names the network namespace this process is in; the
// buffer starts empty, so a failed readlink yields an empty string.
std::string current_netns() {
  char buf[128] = "";
  ssize_t n = readlink("/proc/self/ns/net", buf, sizeof buf - 1);
  if (n > 0) buf[n] = '\0';
  return buf;
}

// True only when U62_NETNS_OUTER is set, is not empty, and differs from this process's namespace;
// if it is unset or empty, the process counts as not private and the tests refuse to run.
bool in_private_netns() {
  const char* outer = std::getenv("U62_NETNS_OUTER");
  return outer && *outer && current_netns() != outer;
}

// Walks every address entry and looks for an IPv4 one whose interface carries IFF_BROADCAST; lo
// lacks that flag, so a namespace with only lo gives false, and a getifaddrs failure also gives
// false.
bool has_broadcast_interface() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  // ifa_addr may be null for interfaces without an address, so it is checked before its family is
  // read.
  for (ifaddrs* a = list; a; a = a->ifa_next)
    found = found || (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_BROADCAST));
  freeifaddrs(list);
  return found;
}

// An identify reply as an adapter sends it (76 bytes), changed by tests.
Bytes identify_reply(uint16_t sequence, const Mac& mac, std::array<uint8_t, 4> address, size_t length = 76) {
  // Layout used here: byte 0 is 0x5A, byte 1 the reply type 0x01, bytes 2-3 the sequence
  // big-endian (0x1234 gives 0x12, 0x34), the MAC at 4-9, the address at 20-23 and the name text
  // from 44.
  Bytes r(76, 0);
  r[0] = 0x5A;
  r[1] = 0x01;
  r[2] = static_cast<uint8_t>(sequence >> 8);
  r[3] = static_cast<uint8_t>(sequence);
  std::copy(mac.begin(), mac.end(), r.begin() + 4);
  r[14] = 1;  // some status bytes the driver ignores
  r[19] = 1;
  std::copy(address.begin(), address.end(), r.begin() + 20);
  const char name[] = "Prologix GPIB-ETHERNET";
  std::memcpy(r.data() + 44, name, sizeof name - 1);
  // Cutting the reply shorter drops fields from the end; a length of 16 keeps the mark, type,
  // sequence and MAC but loses the address and the name.
  r.resize(length);
  return r;
}

// The far side: whatever answers on UDP port 3040 in the namespace. It
// records each request with the address it was sent to and answers each
// asking socket once, with the replies the test asks for.
class Responder {
 public:
  using Replies = std::function<std::vector<Bytes>(uint16_t sequence)>;
  explicit Responder(Replies replies) : replies_(std::move(replies)) {}
  // Setting stop_ ends serve within one 20 ms poll; the thread is joined before fd_ is closed, so
  // serve never reads a closed descriptor.
  ~Responder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }

  // IP_PKTINFO makes recvmsg report the destination address of each request, which becomes
  // Request::to; false if the socket or the bind fails, and the serving thread is started only on
  // success.
  bool start() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(PROLOGIX_DISCOVERY_PORT);
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  // One received datagram as it arrived, and its destination address in host byte order, or 0 when
  // no packet info came with it.
  struct Request {
    Bytes bytes;
    uint32_t to;
  };
  // Answers a copy taken under the lock, because serve keeps appending from its own thread while
  // the test reads.
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // Runs at most 20 seconds even if the destructor never sets stop_, so a hung test cannot keep
  // this thread alive forever.
  void serve() {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!stop_ && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[1500];
      sockaddr_in from{};
      iovec iov{buf, sizeof buf};
      alignas(cmsghdr) char control[256];
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = recvmsg(fd_, &msg, 0);
      if (n < 0) continue;
      // Stays 0 when no IP_PKTINFO control message is attached.
      uint32_t to = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          to = ntohl(info.ipi_addr.s_addr);
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({Bytes(buf, buf + n), to});
      }
      // Each discovery socket has its own source port, so each asking socket counts as a distinct
      // asker and gets its own set of replies.
      auto asker = std::make_pair(from.sin_addr.s_addr, from.sin_port);
      // Every datagram is recorded, but only ones of request size are answered, and only the first
      // from a given address and port; answered_ is touched only by this thread and so needs no
      // lock.
      if (n != DISCOVERY_REQUEST_SIZE || !answered_.insert(asker).second) continue;
      // The sequence is read big-endian from bytes 2-3 and handed to the callback, so replies can
      // echo it or deliberately miss it.
      uint16_t sequence = static_cast<uint16_t>(buf[2] << 8 | buf[3]);
      for (const Bytes& r : replies_(sequence))
        sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
  }

  Replies replies_;
  int fd_ = -1;
  std::thread thread_;
  // Atomic because the destructor sets it on the test's thread while serve polls it on its own.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::set<std::pair<uint32_t, uint16_t>> answered_;
};

// Captions of every message box shown during a test; the tests expect it to stay empty, meaning
// discovery raised no box.
struct Box {
  std::vector<std::string> captions;
};
// Message-box handler that records the caption and answers PLAT_IDOK at once, so no test blocks
// waiting on a user.
int record_box(const char*, const char* caption, unsigned, void* user) {
  static_cast<Box*>(user)->captions.push_back(caption);
  return PLAT_IDOK;
}

// Three distinct MACs sharing the first three bytes; entries are told apart by comparing against
// these.
const Mac kMacA = {0x00, 0x21, 0x69, 0x01, 0x02, 0x03};
const Mac kMacB = {0x00, 0x21, 0x69, 0x0A, 0x0B, 0x0C};
const Mac kMacC = {0x00, 0x21, 0x69, 0xC0, 0xC1, 0xC2};

class DiscoveryLan : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fails rather than skips outside a private namespace, so a broadcast can never leave the
    // machine unnoticed.
    ASSERT_TRUE(in_private_netns()) << "refusing to broadcast outside a private network namespace";
    if (!has_broadcast_interface()) GTEST_SKIP() << "the namespace has no broadcast-capable interface";
    // Installed before any discovery runs and cleared in TearDown, so later tests fall back to the
    // default handler.
    plat_set_message_box_handler(record_box, &boxes);
  }
  void TearDown() override { plat_set_message_box_handler(nullptr, nullptr); }

  // One discovery as enumeration runs it; answers the LAN entries found.
  std::vector<INTERFACE_ENTRY> discover() {
    // Clearing the count first makes the returned list hold only this discovery's entries; the
    // steps then follow the open, send, collect, close order enumeration uses.
    port.interface_count = 0;
    EXPECT_TRUE(port.open_discovery_sockets());
    EXPECT_GT(port.discovery_socket_count, 0);
    EXPECT_TRUE(port.send_discovery_request());
    EXPECT_TRUE(port.collect_discovery_replies(DISCOVERY_COLLECT_MS));
    port.close_discovery_sockets();
    // Closing must leave no socket counted, or a later open would be refused.
    EXPECT_EQ(0, port.discovery_socket_count);
    return std::vector<INTERFACE_ENTRY>(port.interfaces, port.interfaces + port.interface_count);
  }

  // The first six bytes of the entry's MAC field, for comparing with kMac values.
  static Mac mac_of(const INTERFACE_ENTRY& e) { return Mac(e.mac_address, e.mac_address + 6); }

  DeviceTree tree;  // no COM ports of the machine leak into these lists
  GPIBPORT port;
  Box boxes;
};

// The adapter addresses below (192.168.1.20, 10.0.0.5, ...) are only bytes
// inside the identify replies; nothing here connects to them, and the
// replies themselves travel inside this test's own network namespace.
TEST_F(DiscoveryLan, BroadcastsTheIdentifyRequestAndListsTheAdapter) {
  // One adapter answering every asking socket with the same reply.
  Responder responder([](uint16_t seq) { return std::vector<Bytes>{identify_reply(seq, kMacA, {192, 168, 1, 20})}; });
  ASSERT_TRUE(responder.start());
  auto found = discover();
  ASSERT_EQ(1u, found.size());
  // The display text is built as the name followed by the address in parentheses, and the
  // descriptor as the address with port 1234.
  EXPECT_STREQ("Prologix GPIB-ETHERNET (192.168.1.20)", found[0].display_text);
  EXPECT_STREQ("192.168.1.20:1234", found[0].descriptor);
  EXPECT_EQ(IFACE_PROLOGIX_LAN, found[0].kind);
  EXPECT_EQ(1234, found[0].port_number);
  EXPECT_EQ(kMacA, mac_of(found[0]));

  auto requests = responder.requests();
  ASSERT_FALSE(requests.empty());
  // One request arrives per discovery socket, and every one of them is checked.
  for (const auto& r : requests) {
    ASSERT_EQ(12u, r.bytes.size());
    // The request layout is 0x5A, type 0x00, the sequence big-endian, six 0xFF bytes and two zero
    // bytes: 12 bytes in all.
    EXPECT_EQ(0xFFFFFFFFu, r.to) << "sent to the limited broadcast address";
    EXPECT_EQ(0x5A, r.bytes[0]);
    EXPECT_EQ(0x00, r.bytes[1]);
    EXPECT_EQ(port.discovery_sequence, static_cast<uint16_t>(r.bytes[2] << 8 | r.bytes[3]));
    EXPECT_EQ(Bytes(6, 0xFF), Bytes(r.bytes.begin() + 4, r.bytes.begin() + 10));
    EXPECT_EQ(0, r.bytes[10] | r.bytes[11]);
  }
  EXPECT_NE(0, port.discovery_sequence);
  EXPECT_TRUE(boxes.captions.empty());
}

TEST_F(DiscoveryLan, InvalidRepliesAreIgnored) {
  // Each of the first four replies is wrong in one way: mark 0x5B, type 0x00 as in a request, a
  // sequence one past the current one, or an empty datagram; only the MAC C reply is valid.
  Responder responder([](uint16_t seq) {
    Bytes wrong_mark = identify_reply(seq, kMacB, {10, 0, 0, 2});
    wrong_mark[0] = 0x5B;
    Bytes wrong_type = identify_reply(seq, kMacB, {10, 0, 0, 3});
    wrong_type[1] = 0x00;
    Bytes old_request = identify_reply(static_cast<uint16_t>(seq + 1), kMacB, {10, 0, 0, 4});
    return std::vector<Bytes>{wrong_mark, wrong_type, old_request, Bytes{}, identify_reply(seq, kMacC, {10, 0, 0, 5})};
  });
  ASSERT_TRUE(responder.start());
  auto found = discover();
  ASSERT_EQ(1u, found.size());
  EXPECT_STREQ("10.0.0.5:1234", found[0].descriptor);
  EXPECT_EQ(kMacC, mac_of(found[0]));
}

// With several local sockets each answered separately, A's reply arrives more than twice; one
// entry per MAC remains, in first-seen order, A before B.
TEST_F(DiscoveryLan, AdaptersAreListedOncePerMac) {
  // Adapter A answers twice (and once per local interface that asked);
  // B is a second adapter.
  Responder responder([](uint16_t seq) {
    return std::vector<Bytes>{identify_reply(seq, kMacA, {192, 168, 1, 20}), identify_reply(seq, kMacA, {192, 168, 1, 20}),
                              identify_reply(seq, kMacB, {192, 168, 1, 21})};
  });
  ASSERT_TRUE(responder.start());
  auto found = discover();
  ASSERT_EQ(2u, found.size());
  EXPECT_EQ(kMacA, mac_of(found[0]));
  EXPECT_STREQ("192.168.1.21:1234", found[1].descriptor);
  EXPECT_EQ(kMacB, mac_of(found[1]));
}

TEST_F(DiscoveryLan, ShortReplyNamesAddressZero) {
  Responder responder([](uint16_t seq) { return std::vector<Bytes>{identify_reply(seq, kMacA, {192, 168, 1, 20}, 16)}; });
  ASSERT_TRUE(responder.start());
  auto found = discover();
  ASSERT_EQ(1u, found.size());
  EXPECT_STREQ("Prologix GPIB-ETHERNET (0.0.0.0)", found[0].display_text);
  EXPECT_EQ(kMacA, mac_of(found[0]));
}

TEST_F(DiscoveryLan, AdapterThatAnotherPortHoldsIsLeftOut) {
  GPIBPORT holder;
  ASSERT_FALSE(holder.interface_in_use("192.168.1.20:1234", true));
  Responder responder([](uint16_t seq) {
    return std::vector<Bytes>{identify_reply(seq, kMacA, {192, 168, 1, 20}), identify_reply(seq, kMacB, {192, 168, 1, 21})};
  });
  ASSERT_TRUE(responder.start());
  auto found = discover();
  ASSERT_EQ(1u, found.size());
  EXPECT_STREQ("192.168.1.21:1234", found[0].descriptor);
}

// A second open while sockets are open is refused and leaves the count alone; after close every
// slot is -1 and a new open succeeds.
TEST_F(DiscoveryLan, SecondOpenIsRefusedUntilClosed) {
  ASSERT_TRUE(port.open_discovery_sockets());
  int sockets = port.discovery_socket_count;
  EXPECT_GT(sockets, 0);
  EXPECT_FALSE(port.open_discovery_sockets());
  EXPECT_EQ(sockets, port.discovery_socket_count);
  port.close_discovery_sockets();
  EXPECT_EQ(0, port.discovery_socket_count);
  for (intptr_t s : port.discovery_sockets) EXPECT_EQ(-1, s);
  EXPECT_TRUE(port.open_discovery_sockets());
  port.close_discovery_sockets();
}

TEST_F(DiscoveryLan, EnumerationListsComPortsThenAdapters) {
  // Registers a USB serial device numbered 7, which enumeration lists as COM7 ahead of the LAN
  // adapter.
  tree.add(7, "ttyUSB0", DeviceTree::USB_SERIAL, "0403", "USB Serial Port", "ftdi_sio");
  Responder responder([](uint16_t seq) { return std::vector<Bytes>{identify_reply(seq, kMacA, {192, 168, 1, 20})}; });
  ASSERT_TRUE(responder.start());
  auto start = Clock::now();
  int n = port.enumerate_interfaces(false, false);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  ASSERT_EQ(2, n);
  EXPECT_STREQ("COM7 (USB Serial Port)", port.interfaces[0].display_text);
  EXPECT_STREQ("Prologix GPIB-ETHERNET (192.168.1.20)", port.interfaces[1].display_text);
  // Collection waits out its whole window even after the reply has arrived, hence the lower bound;
  // the upper bound catches waits far longer than that window.
  EXPECT_GE(took, 200) << "the collection takes its 200 ms";
  EXPECT_LT(took, 2000);
  EXPECT_EQ(0, port.discovery_socket_count);
}

// Checks that open fills at most every slot, with no message box, when far more broadcast-capable
// interfaces exist than slots.
TEST_F(DiscoveryLan, MoreInterfacesThanSocketSlots) {
  // 140 more broadcast-capable interfaces (70 veth pairs) than the port
  // has room for.
  char batch[] = "/tmp/u62-ifaces-XXXXXX";
  // The temporary file holds a batch of ip commands, so the 70 pairs are made by one ip run rather
  // than hundreds.
  int fd = mkstemp(batch);
  ASSERT_GE(fd, 0);
  std::string add, del;
  for (int i = 0; i < 70; ++i) {
    std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i);
    add += "link add " + a + " type veth peer name " + b + "\n";
    // Each end gets its own address in 10.100.i.0/24, so all 140 ends are addressed IPv4
    // interfaces with broadcast.
    add += "addr add 10.100." + std::to_string(i) + ".1/24 dev " + a + "\n";
    add += "addr add 10.100." + std::to_string(i) + ".2/24 dev " + b + "\n";
    add += "link set " + a + " up\nlink set " + b + " up\n";
    // Deleting one end of a veth pair removes its peer, so only the a ends need deleting.
    del += "link del " + a + "\n";
  }
  ASSERT_EQ(static_cast<ssize_t>(add.size()), write(fd, add.data(), add.size()));
  close(fd);
  // A non-zero exit means the interfaces could not be made; the file is removed and the test is
  // skipped.
  int made = std::system(("ip -batch " + std::string(batch) + " >/dev/null 2>&1").c_str());
  if (made != 0) {
    unlink(batch);
    GTEST_SKIP() << "veth interfaces cannot be made here";
  }
  EXPECT_TRUE(port.open_discovery_sockets());
  EXPECT_LE(port.discovery_socket_count, GPIBPORT_MAX_DISCOVERY_SOCKETS);
  // Up to three slots may stay unused; the collection window is only 20 ms because no responder
  // runs here.
  EXPECT_GE(port.discovery_socket_count, GPIBPORT_MAX_DISCOVERY_SOCKETS - 3);
  EXPECT_TRUE(port.send_discovery_request());
  EXPECT_TRUE(port.collect_discovery_replies(20));
  port.close_discovery_sockets();
  EXPECT_TRUE(boxes.captions.empty());
  // The same file is rewritten with the delete commands and run again before it is removed.
  std::ofstream(batch) << del;
  std::system(("ip -batch " + std::string(batch) + " >/dev/null 2>&1").c_str());
  unlink(batch);
}

// ---- Two local networks with adapters on their far sides ----

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Polls up to 100 times, 10 ms apart (about a second), for LOWER_UP, which a veth end shows only
// once it has carrier.
bool carrier(const char* link) {
  for (int i = 0; i < 100; ++i) {
    if (sh(std::string("ip -o link show ") + link + " | grep -q LOWER_UP")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Two networks, each a veth pair: n1a (10.97.1.1/24) and n2a (10.97.2.1/24)
// here, their far ends n1b (10.97.1.2) and n2b (10.97.2.2) in a child
// process with a network namespace of its own, where the adapters are.
class FarNetworks {
 public:
  // Pipe ends the far-side body works with, all in the child process.
  struct IO {
    int ready;   // the body writes one byte here once it serves
    int stop;    // reads end of file when the test is done
    int report;  // lines for the test to look at
  };
  using Body = std::function<void(const IO&)>;

  // finish runs first so the child has exited; the delete results are ignored, since a pair may
  // already be gone.
  ~FarNetworks() {
    finish();
    sh("ip link del n1a");
    sh("ip link del n2a");
  }

  // Makes both pairs and brings up the addressed near ends; the far ends stay here until start
  // moves them into the child's namespace.
  bool make() {
    return sh("ip link add n1a type veth peer name n1b && ip link add n2a type veth peer name n2b && "
              "ip addr add 10.97.1.1/24 dev n1a && ip addr add 10.97.2.1/24 dev n2a && "
              "ip link set n1a up && ip link set n2a up");
  }

  // Starts body on the far side; true once it serves.
  bool start(const Body& body) {
    // go carries bytes from test to child, ready from child to test, and report carries lines from
    // child to test.
    int go[2], ready[2], report[2];
    if (pipe2(go, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) return false;
    // Flushes stdio before fork, so buffered output is not written twice.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(go[1]);
      close(ready[0]);
      close(report[0]);
      // The child takes an empty namespace of its own; the exit codes 2, 3 and 4 tell the failing
      // steps apart, while the parent only sees a missing ready byte.
      if (unshare(CLONE_NEWNET) != 0) _exit(2);
      char c = 'n';
      // The first ready byte says the namespace exists; the child then blocks on go until the
      // parent has moved n1b and n2b into it.
      if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(3);
      if (!sh("ip link set lo up && ip addr add 10.97.1.2/24 dev n1b && ip addr add 10.97.2.2/24 dev n2b && "
              "ip link set n1b up && ip link set n2b up") ||
          !carrier("n1b") || !carrier("n2b"))
        _exit(4);
      // The body gets the ready end for its own "serving" byte, the go end as its stop pipe, and
      // the report end.
      body(IO{ready[1], go[0], report[1]});
      _exit(0);
    }
    // The parent closes the child's ends, so its reads on report see end of file once the child
    // exits.
    close(go[0]);
    close(ready[1]);
    close(report[1]);
    go_ = go[1];
    report_ = report[0];
    bool ok = pid_ > 0 && wait_byte(ready[0]) &&
              sh("ip link set n1b netns " + std::to_string(pid_) + " && ip link set n2b netns " + std::to_string(pid_));
    char c = 'g';
    // The second ready byte comes from the body, once it serves; carrier then confirms both near
    // ends have a link.
    ok = ok && write(go_, &c, 1) == 1 && wait_byte(ready[0]) && carrier("n1a") && carrier("n2a");
    close(ready[0]);
    return ok;
  }

  // Tells the far side to stop; answers what it reported.
  std::string finish() {
    std::string lines;
    if (pid_ <= 0) return lines;
    close(go_);
    char buf[512];
    ssize_t n;
    while ((n = read(report_, buf, sizeof buf)) > 0) lines.append(buf, static_cast<size_t>(n));
    close(report_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return lines;
  }

  // Returns once the test closes go, since read then gives end of file.
  static void wait_for_stop(const IO& io) {
    char c;
    while (read(io.stop, &c, 1) > 0) {
    }
  }
  // Writes one newline-ended line; a short or failed write is not retried.
  static void report(const IO& io, const std::string& line) {
    std::string l = line + "\n";
    [[maybe_unused]] ssize_t n = write(io.report, l.data(), l.size());
  }

 private:
  // Waits up to 5 seconds for one byte; a timeout or end of file gives false.
  static bool wait_byte(int fd) {
    pollfd p{fd, POLLIN, 0};
    char c;
    return poll(&p, 1, 5000) == 1 && read(fd, &c, 1) == 1;
  }

  pid_t pid_ = -1;
  int go_ = -1;
  int report_ = -1;
};

// One interface's socket, made as discovery makes it.
PLAT_SOCKET interface_socket(uint32_t address) {
  // Bound to one local address with port 0, so the kernel picks the port; broadcast is allowed and
  // reads never block.
  PLAT_SOCKET s = plat_udp_socket();
  if (s == PLAT_INVALID_SOCKET) return s;
  if (!plat_udp_bind(s, address, 0) || !plat_udp_set_broadcast(s) || !plat_udp_set_nonblocking(s)) {
    plat_udp_close(s);
    return PLAT_INVALID_SOCKET;
  }
  return s;
}

// Answers the port the kernel chose at bind time.
uint16_t port_of(PLAT_SOCKET s) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sin), &len);
  return ntohs(sin.sin_port);
}

// From the far side: one datagram out of the named link.
void send_out_of(const char* link, const char* to, uint16_t port, const std::string& payload) {
  // SO_BINDTODEVICE makes the datagram leave through the named link whatever the routing table
  // says, and SO_BROADCAST allows broadcast destinations.
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, link, static_cast<socklen_t>(std::strlen(link)));
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  inet_pton(AF_INET, to, &sin.sin_addr);
  sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  close(s);
}

class DiscoveryTwoNetworks : public DiscoveryLan {
 protected:
  void SetUp() override {
    DiscoveryLan::SetUp();
    // Stops when the base SetUp skipped or failed, so no veth is made outside a private namespace.
    if (IsSkipped() || HasFatalFailure()) return;
    if (!far.make()) GTEST_SKIP() << "veth interfaces cannot be made here";
  }
  FarNetworks far;
};

// What a socket of one interface sends leaves through that interface, and
// it hears what comes back through it, whether addressed to it or
// broadcast, but not a broadcast that came in through the other network.
TEST_F(DiscoveryTwoNetworks, AnInterfacesSocketSendsAndHearsThroughThatInterfaceOnly) {
  PLAT_SOCKET s1 = interface_socket(0x0A610101), s2 = interface_socket(0x0A610201);
  ASSERT_NE(PLAT_INVALID_SOCKET, s1);
  ASSERT_NE(PLAT_INVALID_SOCKET, s2);
  uint16_t p1 = port_of(s1);
  // The body sends five datagrams to s1's port, three through n1 and two through n2, and then
  // records every request arriving on the discovery port with the link it came in on.
  ASSERT_TRUE(far.start([p1](const FarNetworks::IO& io) {
    int l = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(l, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(PROLOGIX_DISCOVERY_PORT);
    bind(l, reinterpret_cast<sockaddr*>(&any), sizeof any);
    send_out_of("n1b", "10.97.1.1", p1, "unicast through n1");
    send_out_of("n1b", "255.255.255.255", p1, "broadcast through n1");
    send_out_of("n1b", "10.97.1.255", p1, "network broadcast through n1");
    send_out_of("n2b", "255.255.255.255", p1, "broadcast through n2");
    send_out_of("n2b", "10.97.2.255", p1, "network broadcast through n2");
    char c = 'r';
    [[maybe_unused]] ssize_t w = write(io.ready, &c, 1);
    // Every request heard, with the link it came in on.
    pollfd p[2] = {{l, POLLIN, 0}, {io.stop, POLLIN, 0}};
    // Loops until the stop pipe is readable or hung up, or until 5 seconds pass with nothing
    // arriving.
    while (poll(p, 2, 5000) > 0 && !(p[1].revents & (POLLIN | POLLHUP))) {
      uint8_t buf[64];
      sockaddr_in from{};
      iovec iov{buf, sizeof buf};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      if (recvmsg(l, &msg, 0) < 0) continue;
      char link[IF_NAMESIZE] = "?";
      for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(cm), sizeof info);
        // Turns the incoming interface index into its name; "?" stays when no packet info arrives.
        if_indextoname(static_cast<unsigned>(info.ipi_ifindex), link);
      }
      FarNetworks::report(io, "request from port " + std::to_string(ntohs(from.sin_port)) + " on " + link);
    }
    close(l);
  }));

  // The sockets do not block, so the datagrams get time to arrive before draining.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::multiset<std::string> heard;
  uint8_t buf[512];
  int got;
  // Drains until a read would block; a multiset ignores arrival order but still shows duplicates.
  while ((got = plat_udp_recvfrom(s1, buf, sizeof buf, nullptr, nullptr)) >= 0)
    heard.insert(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(got)));
  EXPECT_EQ(PLAT_UDP_WOULD_BLOCK, got);
  EXPECT_EQ((std::multiset<std::string>{"unicast through n1", "broadcast through n1", "network broadcast through n1"}),
            heard);
  // s2 has a different port, and the n2 datagrams went to s1's port, so s2 must hold nothing.
  EXPECT_EQ(PLAT_UDP_WOULD_BLOCK, plat_udp_recvfrom(s2, buf, sizeof buf, nullptr, nullptr));

  uint8_t request[DISCOVERY_REQUEST_SIZE];
  build_discovery_request(1, request);
  EXPECT_EQ(12, plat_udp_sendto(s1, request, sizeof request, DISCOVERY_BROADCAST_ADDRESS, PROLOGIX_DISCOVERY_PORT));
  EXPECT_EQ(12, plat_udp_sendto(s2, request, sizeof request, DISCOVERY_BROADCAST_ADDRESS, PROLOGIX_DISCOVERY_PORT));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string requests = far.finish();
  std::string p2 = std::to_string(port_of(s2));
  // Each socket's request must arrive exactly once, through its own link: s1's on n1b and s2's on
  // n2b.
  EXPECT_EQ("request from port " + std::to_string(p1) + " on n1b\nrequest from port " + p2 + " on n2b\n", requests);
  plat_udp_close(s1);
  plat_udp_close(s2);
}

// The parameter says whether the simulated adapters answer by broadcast instead of to the asker.
class DiscoveryTwoNetworksReplies : public DiscoveryTwoNetworks, public ::testing::WithParamInterface<bool> {};

// An adapter on each network, answering to the asker or by broadcast: both
// are listed, each once.
TEST_P(DiscoveryTwoNetworksReplies, EveryAdapterIsListedOnce) {
  const bool broadcast = GetParam();
  ASSERT_TRUE(far.start([broadcast](const FarNetworks::IO& io) {
    std::vector<std::unique_ptr<u62sim::DiscoveryResponder>> adapters;
    const char* addresses[] = {"10.97.1.2", "10.97.2.2"};
    for (int i = 0; i < 2; ++i) {
      u62sim::DiscoveryOptions o;
      o.allow_start = true;
      o.bind_address = addresses[i];
      o.reply_by_broadcast = broadcast;
      u62sim::AdapterIdentity id;
      id.mac = {0x00, 0x21, 0x69, 0x00, 0x00, static_cast<uint8_t>(0xA1 + i)};
      id.address = {10, 97, static_cast<uint8_t>(1 + i), 2};
      o.adapters = {id};
      adapters.push_back(std::make_unique<u62sim::DiscoveryResponder>(o));
      std::string why;
      // A failed start is reported instead of aborting, and the test checks the report for it.
      if (!adapters.back()->start(&why)) FarNetworks::report(io, "not started: " + why);
    }
    char c = 'r';
    [[maybe_unused]] ssize_t w = write(io.ready, &c, 1);
    FarNetworks::wait_for_stop(io);
    // Counts are reported only after stop, so they cover the whole discovery.
    for (auto& a : adapters) FarNetworks::report(io, "answered " + std::to_string(a->requests_answered()));
  }));
  auto found = discover();
  std::string report = far.finish();
  EXPECT_EQ(report.find("not started"), std::string::npos) << report;
  std::multiset<std::string> listed;
  for (const INTERFACE_ENTRY& e : found) listed.insert(e.descriptor);
  EXPECT_EQ((std::multiset<std::string>{"10.97.1.2:1234", "10.97.2.2:1234"}), listed) << report;
  for (const INTERFACE_ENTRY& e : found) {
    EXPECT_EQ(0xA1 + (e.descriptor[6] - '1'), e.mac_address[5]) << e.descriptor;
  }
  EXPECT_TRUE(boxes.captions.empty());
}

// Names the two instances ToTheAsker and ByBroadcast after the parameter.
INSTANTIATE_TEST_SUITE_P(Answers, DiscoveryTwoNetworksReplies, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ByBroadcast" : "ToTheAsker");
                         });

// Run in a namespace that has only lo.
TEST(DiscoveryLanQuiet, NoBroadcastInterfaceOpensNothingAndStillWaits) {
  ASSERT_TRUE(in_private_netns()) << "refusing to broadcast outside a private network namespace";
  if (has_broadcast_interface()) GTEST_SKIP() << "this namespace has a broadcast-capable interface";
  DeviceTree tree;
  GPIBPORT port;
  // With no broadcast interface, open succeeds with zero sockets and send still succeeds.
  EXPECT_TRUE(port.open_discovery_sockets());
  EXPECT_EQ(0, port.discovery_socket_count);
  EXPECT_TRUE(port.send_discovery_request());
  auto start = Clock::now();
  // Collection still waits its full window even with nothing to hear.
  EXPECT_TRUE(port.collect_discovery_replies(200));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 200);
  port.close_discovery_sockets();
  // The empty DeviceTree and no adapters make enumeration list nothing.
  EXPECT_EQ(0, port.enumerate_interfaces(false, true));
}

}  // namespace

// Listing tests needs no namespace because nothing is sent; 33 is the length of the filter prefix
// naming the quiet suite.
int main(int argc, char** argv) {
  bool listing = false;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    quiet = quiet || std::strncmp(argv[i], "--gtest_filter=DiscoveryLanQuiet.", 33) == 0;
  }
  if (!listing && !in_private_netns()) {
    // Into a namespace of our own before anything is sent.
    std::vector<char*> args;
    // /proc/self/exe is resolved to the real path where possible, with the link path kept as a
    // fallback.
    std::string bash = "bash", script = U62_NETNS_SCRIPT, veth = "--veth", dashes = "--", self = "/proc/self/exe";
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      exe[n] = '\0';
      self = exe;
    }
    args.push_back(bash.data());
    args.push_back(script.data());
    // Only the quiet suite runs without the veth pair, because it needs a namespace with no
    // broadcast interface.
    if (!quiet) args.push_back(veth.data());
    args.push_back(dashes.data());
    args.push_back(self.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    // execvp returns only on failure; exit code 77 reports the run as skipped to test harnesses
    // that follow that convention.
    execvp("bash", args.data());
    std::printf("SKIP: cannot run %s\n", U62_NETNS_SCRIPT);
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
