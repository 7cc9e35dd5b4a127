// TCP client sockets on WinSock. Waits are select() calls bounded by the
// caller's time; the error code of every call is WSAGetLastError's.
#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <climits>
#include <cstring>

#include "platform/win32/win32_text.h"

namespace {

SOCKET sock(PLAT_SOCKET s) { return static_cast<SOCKET>(s); }

int clamp_length(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

// Waits in select() until the socket is ready as asked or deadline (a
// GetTickCount64 time) passes. Answers the PLAT_NET_WAIT_* bits, with the
// exception set counted as both, 0 on time-out, -1 on failure.
int wait_until(SOCKET s, int what, ULONGLONG deadline) {
  for (;;) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (what & PLAT_NET_WAIT_READ) FD_SET(s, &readable);
    if (what & PLAT_NET_WAIT_WRITE) FD_SET(s, &writable);
    FD_SET(s, &failed);
    ULONGLONG now = GetTickCount64();
    ULONGLONG left = deadline > now ? deadline - now : 0;
    timeval tv{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
    int r = select(0, &readable, &writable, &failed, &tv);
    if (r == SOCKET_ERROR) return -1;
    if (r > 0) {
      int ready = 0;
      if (FD_ISSET(s, &readable)) ready |= PLAT_NET_WAIT_READ;
      if (FD_ISSET(s, &writable)) ready |= PLAT_NET_WAIT_WRITE;
      if (FD_ISSET(s, &failed)) ready |= PLAT_NET_WAIT_READ | PLAT_NET_WAIT_WRITE;
      return ready;
    }
    if (GetTickCount64() >= deadline) return 0;
  }
}

}  // namespace

int plat_net_last_error() { return WSAGetLastError(); }

void plat_net_set_last_error(int code) { WSASetLastError(code); }

bool plat_net_error_text(int code, char* buf, size_t size) {
  return win32_error_text(static_cast<unsigned long>(code), buf, size);
}

bool plat_net_host_name(char* buf, size_t size) {
  if (size == 0) return false;
  if (gethostname(buf, clamp_length(size)) != 0) {
    buf[0] = '\0';
    return false;
  }
  return true;
}

PLAT_SOCKET plat_tcp_socket() {
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    // Systems before Windows 7 SP1 lack the flag.
    s = socket(AF_INET, SOCK_STREAM, 0);
    if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  return s == INVALID_SOCKET ? PLAT_INVALID_SOCKET : static_cast<PLAT_SOCKET>(s);
}

int plat_net_resolve_ipv4(const char* host, uint32_t* address) {
  // inet_addr answers INADDR_NONE both for a text that is no address and
  // for the broadcast address itself.
  unsigned long a = inet_addr(host);
  if (a != INADDR_NONE || std::strcmp(host, "255.255.255.255") == 0) {
    *address = a;
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int code = getaddrinfo(host, nullptr, &hints, &list);
  if (code == 0 && list && list->ai_addr) {
    sockaddr_in sin;
    std::memcpy(&sin, list->ai_addr, sizeof sin);
    *address = sin.sin_addr.s_addr;
    freeaddrinfo(list);
    return 0;
  }
  if (list) freeaddrinfo(list);
  // getaddrinfo's codes are WinSock codes on Windows.
  if (code == 0) code = WSAHOST_NOT_FOUND;
  WSASetLastError(code);
  return code;
}

bool plat_tcp_set_nonblocking(PLAT_SOCKET s) {
  u_long one = 1;
  return ioctlsocket(sock(s), FIONBIO, &one) == 0;
}

bool plat_tcp_connect(PLAT_SOCKET s, uint32_t address, uint16_t port, int timeout_ms) {
  if (!plat_tcp_set_nonblocking(s)) return false;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = address;
  if (connect(sock(s), reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0) return true;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  // A refused connection shows in the exception set, a made one in the
  // write set.
  int ready = wait_until(sock(s), PLAT_NET_WAIT_WRITE, GetTickCount64() + (timeout_ms > 0 ? timeout_ms : 0));
  if (ready < 0) return false;
  if (ready == 0) {
    WSASetLastError(WSAETIMEDOUT);
    return false;
  }
  int error = 0;
  int len = sizeof error;
  if (getsockopt(sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0) return false;
  if (error != 0) {
    WSASetLastError(error);
    return false;
  }
  return true;
}

bool plat_tcp_set_nodelay(PLAT_SOCKET s) {
  BOOL one = TRUE;
  return setsockopt(sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) == 0;
}

int plat_tcp_send(PLAT_SOCKET s, const void* data, size_t length) {
  int r = send(sock(s), static_cast<const char*>(data), clamp_length(length), 0);
  if (r != SOCKET_ERROR) return r;
  return WSAGetLastError() == WSAEWOULDBLOCK ? PLAT_NET_WOULD_BLOCK : -1;
}

int plat_tcp_recv(PLAT_SOCKET s, void* buf, size_t size) {
  int r = recv(sock(s), static_cast<char*>(buf), clamp_length(size), 0);
  if (r > 0) return r;
  if (r == 0) {
    WSASetLastError(0);
    return 0;
  }
  return WSAGetLastError() == WSAEWOULDBLOCK ? PLAT_NET_WOULD_BLOCK : -1;
}

int plat_net_wait(PLAT_SOCKET s, int what, int wait_ms) {
  return wait_until(sock(s), what, GetTickCount64() + (wait_ms > 0 ? wait_ms : 0));
}

void plat_tcp_close(PLAT_SOCKET s) {
  if (s != PLAT_INVALID_SOCKET) closesocket(sock(s));
}
