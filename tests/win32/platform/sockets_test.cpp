// WinSock beneath the TCP stream and LAN discovery, against listeners and
// sockets of this program on the loopback interface only. Needs nothing from
// outside; nothing is broadcast.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/udp.h"

namespace {

const uint32_t kLoopback = 0x7F000001;

uint16_t port_of(SOCKET s) {
  sockaddr_in a{};
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A loopback TCP listener of this program (plain WinSock, not the code
// under test).
struct LISTENER {
  SOCKET s = INVALID_SOCKET;
  uint16_t port = 0;
  explicit LISTENER(int backlog = 4) {
    s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(kLoopback);
    bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    listen(s, backlog);
    port = port_of(s);
  }
  SOCKET accept_one() { return accept(s, nullptr, nullptr); }
  ~LISTENER() { closesocket(s); }
};

class Sockets : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plat_net_start()); }
  void TearDown() override { plat_net_stop(); }
};

// A loopback port on which nothing listens.
uint16_t closed_port() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(kLoopback);
  bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  uint16_t port = port_of(s);
  closesocket(s);
  return port;
}

}  // namespace

TEST_F(Sockets, ConnectExchangeAndThePeersClose) {
  LISTENER listener;
  PLAT_SOCKET s = plat_tcp_socket();
  ASSERT_NE(s, PLAT_INVALID_SOCKET);
  ASSERT_TRUE(plat_tcp_connect(s, htonl(kLoopback), listener.port, 2000)) << plat_net_last_error();
  EXPECT_TRUE(plat_tcp_set_nodelay(s));
  EXPECT_TRUE(plat_tcp_set_nonblocking(s));
  SOCKET peer = listener.accept_one();
  ASSERT_NE(peer, INVALID_SOCKET);

  char buf[64];
  EXPECT_EQ(plat_tcp_recv(s, buf, sizeof buf), PLAT_NET_WOULD_BLOCK);
  EXPECT_EQ(plat_net_wait(s, PLAT_NET_WAIT_READ, 50), 0);
  ASSERT_EQ(send(peer, "1.25E-6\r\n", 9, 0), 9);
  EXPECT_EQ(plat_net_wait(s, PLAT_NET_WAIT_READ, 2000), PLAT_NET_WAIT_READ);
  ASSERT_EQ(plat_tcp_recv(s, buf, sizeof buf), 9);
  EXPECT_EQ(std::string(buf, 9), "1.25E-6\r\n");

  EXPECT_EQ(plat_tcp_send(s, "++ver\r\n", 7), 7);
  ASSERT_EQ(recv(peer, buf, sizeof buf, 0), 7);

  closesocket(peer);
  EXPECT_NE(plat_net_wait(s, PLAT_NET_WAIT_READ, 2000) & PLAT_NET_WAIT_READ, 0);
  plat_net_set_last_error(WSAEINTR);
  EXPECT_EQ(plat_tcp_recv(s, buf, sizeof buf), 0);
  EXPECT_EQ(plat_net_last_error(), 0) << "a clean close leaves no error";
  plat_tcp_close(s);
  plat_tcp_close(PLAT_INVALID_SOCKET);
}

TEST_F(Sockets, ClosedPortIsRefusedWithItsCodeAndText) {
  PLAT_SOCKET s = plat_tcp_socket();
  uint32_t start = plat_tick_ms();
  EXPECT_FALSE(plat_tcp_connect(s, htonl(kLoopback), closed_port(), 5000));
  EXPECT_EQ(plat_net_last_error(), WSAECONNREFUSED);
  // Windows itself retries a refused connection for about two seconds.
  EXPECT_LT(static_cast<int32_t>(plat_tick_ms() - start), 4500);
  char text[256];
  EXPECT_TRUE(plat_net_error_text(WSAECONNREFUSED, text, sizeof text));
  EXPECT_EQ(std::strpbrk(text, "\r\n"), nullptr);
  EXPECT_FALSE(plat_net_error_text(0, text, sizeof text));
  plat_tcp_close(s);
}

// A listener that never accepts and whose queue is full lets a connection
// neither succeed nor fail (Windows itself refuses it instead): the wait is
// bounded by the caller's time.
TEST_F(Sockets, ConnectGivesUpAfterItsTime) {
  LISTENER listener(0);
  PLAT_SOCKET queued[8];
  int n = 0;
  bool ended = false;
  while (n < 8 && !ended) {
    queued[n] = plat_tcp_socket();
    uint32_t start = plat_tick_ms();
    bool ok = plat_tcp_connect(queued[n], htonl(kLoopback), listener.port, 300);
    int32_t took = static_cast<int32_t>(plat_tick_ms() - start);
    ++n;
    if (!ok) {
      ended = true;
      int code = plat_net_last_error();
      EXPECT_TRUE(code == WSAETIMEDOUT || code == WSAECONNREFUSED) << code;
      if (code == WSAETIMEDOUT) {
        EXPECT_GE(took, 290);
      }
      EXPECT_LT(took, 2500);
    }
  }
  EXPECT_TRUE(ended) << "the queue never filled";
  for (int i = 0; i < n; ++i) plat_tcp_close(queued[i]);
}

TEST_F(Sockets, SendToAPeerThatStoppedReadingWouldBlockAndTheWaitTimesOut) {
  LISTENER listener;
  PLAT_SOCKET s = plat_tcp_socket();
  ASSERT_TRUE(plat_tcp_connect(s, htonl(kLoopback), listener.port, 2000));
  SOCKET peer = listener.accept_one();
  static char block[65536];
  int result = 0;
  for (int i = 0; i < 4096 && result != PLAT_NET_WOULD_BLOCK; ++i) {
    result = plat_tcp_send(s, block, sizeof block);
    ASSERT_NE(result, -1) << plat_net_last_error();
  }
  ASSERT_EQ(result, PLAT_NET_WOULD_BLOCK);
  uint32_t start = plat_tick_ms();
  EXPECT_EQ(plat_net_wait(s, PLAT_NET_WAIT_WRITE, 100), 0);
  int32_t took = static_cast<int32_t>(plat_tick_ms() - start);
  EXPECT_GE(took, 90);
  EXPECT_LT(took, 1000);
  closesocket(peer);
  plat_tcp_close(s);
}

TEST_F(Sockets, NamesResolveWithoutTheNetwork) {
  uint32_t address = 0;
  EXPECT_EQ(plat_net_resolve_ipv4("127.0.0.1", &address), 0);
  EXPECT_EQ(address, htonl(kLoopback));
  EXPECT_EQ(plat_net_resolve_ipv4("255.255.255.255", &address), 0);
  EXPECT_EQ(address, 0xFFFFFFFFu);
  // From the hosts file: no packet leaves the machine.
  address = 0;
  EXPECT_EQ(plat_net_resolve_ipv4("localhost", &address), 0);
  EXPECT_EQ(address, htonl(kLoopback));
  char name[PLAT_NET_HOST_NAME_SIZE];
  EXPECT_TRUE(plat_net_host_name(name, sizeof name));
  EXPECT_GT(std::strlen(name), 0u);
}

TEST(NetworkLibrary, StartsAreCounted) {
  ASSERT_TRUE(plat_net_start());
  ASSERT_TRUE(plat_net_start());
  plat_net_stop();
  PLAT_SOCKET s = plat_udp_socket();
  EXPECT_NE(s, PLAT_INVALID_SOCKET) << "one start still holds the library";
  plat_udp_close(s);
  plat_net_stop();
  EXPECT_EQ(plat_udp_socket(), PLAT_INVALID_SOCKET);
  EXPECT_EQ(plat_net_last_error(), WSANOTINITIALISED);
}

TEST_F(Sockets, InterfaceListHasTheLoopbackAndKeepsToItsRoom) {
  PLAT_IPV4_INTERFACE list[128];
  int count = -1;
  ASSERT_EQ(plat_ipv4_interfaces(list, 128, &count), PLAT_IFLIST_OK);
  bool loopback = false;
  for (int i = 0; i < count; ++i)
    if (list[i].address == kLoopback) loopback = (list[i].flags & (PLAT_IFF_UP | PLAT_IFF_LOOPBACK)) != 0;
  EXPECT_TRUE(loopback);
  PLAT_IPV4_INTERFACE one[1];
  ASSERT_EQ(plat_ipv4_interfaces(one, 1, &count), PLAT_IFLIST_OK);
  EXPECT_EQ(count, 1);
}

TEST_F(Sockets, DatagramsOnTheLoopback) {
  PLAT_SOCKET a = plat_udp_socket(), b = plat_udp_socket();
  ASSERT_NE(a, PLAT_INVALID_SOCKET);
  ASSERT_TRUE(plat_udp_bind(a, kLoopback, 0));
  ASSERT_TRUE(plat_udp_bind(b, kLoopback, 0));
  EXPECT_TRUE(plat_udp_set_broadcast(a));
  EXPECT_TRUE(plat_udp_set_nonblocking(a));
  EXPECT_TRUE(plat_udp_set_nonblocking(b));
  EXPECT_TRUE(plat_udp_ignore_connreset(a));
  uint16_t port_a = port_of(static_cast<SOCKET>(a)), port_b = port_of(static_cast<SOCKET>(b));
  char buf[512];
  EXPECT_EQ(plat_udp_recvfrom(b, buf, sizeof buf, nullptr, nullptr), PLAT_UDP_WOULD_BLOCK);

  // A datagram longer than the buffer arrives cut, as on POSIX.
  static char reply[600];
  std::memset(reply, 'Z', sizeof reply);
  ASSERT_EQ(plat_udp_sendto(a, reply, sizeof reply, kLoopback, port_b), 600);
  uint32_t from = 0;
  uint16_t from_port = 0;
  int got = PLAT_UDP_WOULD_BLOCK;
  for (int i = 0; i < 100 && got == PLAT_UDP_WOULD_BLOCK; ++i, Sleep(10))
    got = plat_udp_recvfrom(b, buf, sizeof buf, &from, &from_port);
  EXPECT_EQ(got, 512);
  EXPECT_EQ(from, kLoopback);
  EXPECT_EQ(from_port, port_a);

  // The port-unreachable answer to a datagram for nobody does not fail the
  // next read.
  ASSERT_EQ(plat_udp_sendto(a, "Z", 1, kLoopback, closed_port()), 1);
  Sleep(100);
  EXPECT_EQ(plat_udp_recvfrom(a, buf, sizeof buf, nullptr, nullptr), PLAT_UDP_WOULD_BLOCK);
  plat_udp_close(a);
  plat_udp_close(b);
}
