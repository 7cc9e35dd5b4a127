// UDP discovery sockets on BSD sockets. The interface list comes from
// getifaddrs, which has no helper socket and so never fails the way
// Windows' SIO_GET_INTERFACE_LIST query can on its socket.
//
// A Linux socket bound to an interface's unicast address never receives a
// broadcast, so an adapter that answers by broadcast would go unheard. A
// socket bound to an interface's address is therefore bound to the
// wildcard address instead (the same port), sends through that interface
// (IP_UNICAST_IF), and leaves alone the broadcasts that come in through
// other interfaces (IP_PKTINFO): what it receives is what a Windows socket
// bound to the address receives.
#include "platform/udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

bool plat_net_start() { return true; }

void plat_net_stop() {}

PLAT_IFLIST_RESULT plat_ipv4_interfaces(PLAT_IPV4_INTERFACE* out, int max, int* count) {
  *count = 0;
  const char* no_discovery = std::getenv("ORVANE_NO_LAN_DISCOVERY");
  if (no_discovery && *no_discovery) return PLAT_IFLIST_OK;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return PLAT_IFLIST_QUERY_FAILED;
  int n = 0;
  for (ifaddrs* a = list; a && n < max; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in sin;
    std::memcpy(&sin, a->ifa_addr, sizeof sin);
    uint32_t flags = 0;
    if (a->ifa_flags & IFF_UP) flags |= PLAT_IFF_UP;
    if (a->ifa_flags & IFF_BROADCAST) flags |= PLAT_IFF_BROADCAST;
    if (a->ifa_flags & IFF_LOOPBACK) flags |= PLAT_IFF_LOOPBACK;
    out[n].address = ntohl(sin.sin_addr.s_addr);
    out[n].flags = flags;
    ++n;
  }
  freeifaddrs(list);
  *count = n;
  return PLAT_IFLIST_OK;
}

PLAT_SOCKET plat_udp_socket() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return fd < 0 ? PLAT_INVALID_SOCKET : static_cast<PLAT_SOCKET>(fd);
}

namespace {

// The index of the broadcast-capable interface that has this address, or 0.
unsigned broadcast_interface_of(uint32_t address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  unsigned index = 0;
  for (ifaddrs* a = list; a && !index; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_BROADCAST)) continue;
    sockaddr_in sin;
    std::memcpy(&sin, a->ifa_addr, sizeof sin);
    if (ntohl(sin.sin_addr.s_addr) == address) index = if_nametoindex(a->ifa_name);
  }
  freeifaddrs(list);
  return index;
}

// The interface a socket belongs to (IP_UNICAST_IF), or 0.
unsigned own_interface(int fd) {
  uint32_t value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(fd, IPPROTO_IP, IP_UNICAST_IF, &value, &length) != 0) return 0;
  return ntohl(value);
}

// Whether a datagram belongs to the socket of interface own: everything
// that came in through it, and whatever this machine sent itself (it
// arrives through the loopback interface). What came in through another
// interface, a broadcast above all, is that interface's socket's.
bool arrived_for(int fd, msghdr& msg, unsigned own) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
    in_pktinfo info;
    std::memcpy(&info, CMSG_DATA(c), sizeof info);
    if (static_cast<unsigned>(info.ipi_ifindex) == own) return true;
    ifreq ifr{};
    if (!if_indextoname(static_cast<unsigned>(info.ipi_ifindex), ifr.ifr_name)) return false;
    return ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_LOOPBACK);
  }
  return true;
}

}  // namespace

bool plat_udp_bind(PLAT_SOCKET s, uint32_t address, uint16_t port) {
  int fd = static_cast<int>(s);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(address);
  unsigned index = address != INADDR_ANY ? broadcast_interface_of(address) : 0;
  if (index) {
    uint32_t interface_value = htonl(index);
    int one = 1;
    if (setsockopt(fd, IPPROTO_IP, IP_UNICAST_IF, &interface_value, sizeof interface_value) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0)
      return false;
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
  }
  return bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
}

bool plat_udp_set_broadcast(PLAT_SOCKET s) {
  int one = 1;
  return setsockopt(static_cast<int>(s), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0;
}

bool plat_udp_set_nonblocking(PLAT_SOCKET s) {
  int fd = static_cast<int>(s);
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// Linux reports ICMP errors only on connected UDP sockets (or with
// IP_RECVERR), so an unconnected discovery socket never sees them.
bool plat_udp_ignore_connreset(PLAT_SOCKET) { return true; }

int plat_udp_sendto(PLAT_SOCKET s, const void* data, size_t length, uint32_t address, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(address);
  ssize_t n;
  do {
    n = sendto(static_cast<int>(s), data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

int plat_udp_recvfrom(PLAT_SOCKET s, void* buf, size_t size, uint32_t* from_address, uint16_t* from_port) {
  int fd = static_cast<int>(s);
  unsigned own = own_interface(fd);
  for (;;) {
    sockaddr_in sin{};
    iovec iov{buf, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &sin;
    msg.msg_namelen = sizeof sin;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &msg, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return PLAT_UDP_WOULD_BLOCK;
      return -1;
    }
    if (own && !arrived_for(fd, msg, own)) continue;
    if (from_address) *from_address = ntohl(sin.sin_addr.s_addr);
    if (from_port) *from_port = ntohs(sin.sin_port);
    return static_cast<int>(n);
  }
}

void plat_udp_close(PLAT_SOCKET s) {
  if (s != PLAT_INVALID_SOCKET) close(static_cast<int>(s));
}
