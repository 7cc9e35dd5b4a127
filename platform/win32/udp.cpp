// UDP discovery sockets on WinSock 2.2. The interface list is WSAIoctl's
// SIO_GET_INTERFACE_LIST on a helper socket; its IFF_* flags have the
// values of PLAT_IFF_*.
#include "platform/udp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <climits>
#include <new>

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

static_assert(PLAT_IFF_UP == IFF_UP && PLAT_IFF_BROADCAST == IFF_BROADCAST && PLAT_IFF_LOOPBACK == IFF_LOOPBACK,
              "interface flags are passed through as the system gives them");

namespace {

SOCKET sock(PLAT_SOCKET s) { return static_cast<SOCKET>(s); }

int clamp_length(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

// Records of the interface list the first query makes room for; the query
// is repeated with more room on a machine that has more.
enum { IFLIST_FIRST = 128, IFLIST_MOST = 4096 };

}  // namespace

bool plat_net_start() {
  WSADATA data;
  int code = WSAStartup(MAKEWORD(2, 2), &data);
  if (code != 0) {
    SetLastError(static_cast<DWORD>(code));
    return false;
  }
  return true;
}

void plat_net_stop() { WSACleanup(); }

PLAT_IFLIST_RESULT plat_ipv4_interfaces(PLAT_IPV4_INTERFACE* out, int max, int* count) {
  *count = 0;
  // The system's copy of the environment, which a host sets for the
  // module whatever C runtime either of them has.
  char no_discovery[8];
  DWORD n = GetEnvironmentVariableA("ORVANE_NO_LAN_DISCOVERY", no_discovery, sizeof no_discovery);
  if (n > 0) return PLAT_IFLIST_OK;
  SOCKET helper = socket(AF_INET, SOCK_DGRAM, 0);
  if (helper == INVALID_SOCKET) return PLAT_IFLIST_SOCKET_FAILED;
  PLAT_IFLIST_RESULT result = PLAT_IFLIST_QUERY_FAILED;
  DWORD error = 0;
  for (int room = IFLIST_FIRST; room <= IFLIST_MOST; room *= 2) {
    INTERFACE_INFO* list = new (std::nothrow) INTERFACE_INFO[room]();
    if (!list) {
      error = WSAENOBUFS;
      break;
    }
    DWORD bytes = 0;
    if (WSAIoctl(helper, SIO_GET_INTERFACE_LIST, nullptr, 0, list, static_cast<DWORD>(room * sizeof *list), &bytes,
                 nullptr, nullptr) == 0) {
      int n = 0;
      int records = static_cast<int>(bytes / sizeof *list);
      for (int i = 0; i < records && n < max; ++i) {
        out[n].address = ntohl(list[i].iiAddress.AddressIn.sin_addr.s_addr);
        out[n].flags = list[i].iiFlags & (IFF_UP | IFF_BROADCAST | IFF_LOOPBACK);
        ++n;
      }
      *count = n;
      result = PLAT_IFLIST_OK;
      delete[] list;
      break;
    }
    error = WSAGetLastError();
    delete[] list;
    if (error != WSAEFAULT) break;
  }
  closesocket(helper);
  // The caller reports the query's own error, not the close's.
  SetLastError(error);
  return result;
}

PLAT_SOCKET plat_udp_socket() {
  SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    // Systems before Windows 7 SP1 lack the flag; the handle is made
    // private afterwards instead.
    s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  return s == INVALID_SOCKET ? PLAT_INVALID_SOCKET : static_cast<PLAT_SOCKET>(s);
}

bool plat_udp_bind(PLAT_SOCKET s, uint32_t address, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(address);
  return bind(sock(s), reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
}

bool plat_udp_set_broadcast(PLAT_SOCKET s) {
  BOOL one = TRUE;
  return setsockopt(sock(s), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one) == 0;
}

bool plat_udp_set_nonblocking(PLAT_SOCKET s) {
  u_long one = 1;
  return ioctlsocket(sock(s), FIONBIO, &one) == 0;
}

bool plat_udp_ignore_connreset(PLAT_SOCKET s) {
  BOOL report = FALSE;
  DWORD bytes = 0;
  return WSAIoctl(sock(s), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &bytes, nullptr, nullptr) == 0;
}

int plat_udp_sendto(PLAT_SOCKET s, const void* data, size_t length, uint32_t address, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(address);
  int n = sendto(sock(s), static_cast<const char*>(data), clamp_length(length), 0, reinterpret_cast<sockaddr*>(&sin),
                 sizeof sin);
  return n == SOCKET_ERROR ? -1 : n;
}

int plat_udp_recvfrom(PLAT_SOCKET s, void* buf, size_t size, uint32_t* from_address, uint16_t* from_port) {
  sockaddr_in sin{};
  int len = sizeof sin;
  int n = recvfrom(sock(s), static_cast<char*>(buf), clamp_length(size), 0, reinterpret_cast<sockaddr*>(&sin), &len);
  if (n == SOCKET_ERROR) {
    int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return PLAT_UDP_WOULD_BLOCK;
    // WinSock fails a datagram longer than the buffer, having filled the
    // buffer with its beginning; POSIX answers the cut length.
    if (code != WSAEMSGSIZE) return -1;
    n = clamp_length(size);
  }
  if (from_address) *from_address = ntohl(sin.sin_addr.s_addr);
  if (from_port) *from_port = ntohs(sin.sin_port);
  return n;
}

void plat_udp_close(PLAT_SOCKET s) {
  if (s != PLAT_INVALID_SOCKET) closesocket(sock(s));
}
