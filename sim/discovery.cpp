#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "sim/sim.h"

namespace u62sim {

namespace {

constexpr std::uint8_t kMark = 0x5A;
constexpr std::uint8_t kIdentifyRequest = 0x00;
constexpr std::uint8_t kIdentifyReply = 0x01;
constexpr std::size_t kReplySize = 76;

std::string ns_of(const char* path) {
  char target[128];
  ssize_t n = ::readlink(path, target, sizeof target - 1);
  if (n <= 0) return {};
  target[n] = '\0';
  return target;
}

// A namespace made for a test has no way out: no default route. The
// machine's own namespace (and a container's) has one.
bool has_default_route() {
  std::FILE* f = std::fopen("/proc/net/route", "r");
  if (!f) return true;  // cannot tell: assume the worst
  char line[512];
  bool found = false;
  std::fgets(line, sizeof line, f);  // header
  while (!found && std::fgets(line, sizeof line, f)) {
    char iface[64];
    unsigned long destination = 1;
    if (std::sscanf(line, "%63s %lx", iface, &destination) == 2 && destination == 0) found = true;
  }
  std::fclose(f);
  return found;
}

}  // namespace

std::vector<std::uint8_t> identify_reply(const AdapterIdentity& a, std::uint16_t sequence,
                                         const DiscoveryFaults& faults) {
  std::vector<std::uint8_t> r(kReplySize, 0);
  if (faults.wrong_sequence) ++sequence;
  r[0] = faults.wrong_mark ? 0x5B : kMark;
  r[1] = faults.wrong_type ? 0x03 : kIdentifyReply;
  r[2] = static_cast<std::uint8_t>(sequence >> 8);
  r[3] = static_cast<std::uint8_t>(sequence & 0xFF);
  std::copy(a.mac.begin(), a.mac.end(), r.begin() + 4);
  // Uptime: days (16 bits, low byte first), hours, minutes, seconds.
  r[12] = 3;
  r[13] = 0;
  r[14] = 4;
  r[15] = 5;
  r[16] = 6;
  r[17] = 1;  // mode
  r[18] = 0;  // alert
  r[19] = 0;  // static address
  std::copy(a.address.begin(), a.address.end(), r.begin() + 20);
  std::copy(a.mask.begin(), a.mask.end(), r.begin() + 24);
  std::copy(a.gateway.begin(), a.gateway.end(), r.begin() + 28);
  const std::uint8_t app[4] = {1, 6, 6, 0}, boot[4] = {1, 0, 0, 0}, hw[4] = {1, 2, 0, 0};
  std::copy(app, app + 4, r.begin() + 32);
  std::copy(boot, boot + 4, r.begin() + 36);
  std::copy(hw, hw + 4, r.begin() + 40);
  std::size_t n = std::min<std::size_t>(a.name.size(), 31);
  std::memcpy(r.data() + 44, a.name.data(), n);
  r.resize(std::min<std::size_t>(faults.length, 512), 0);
  return r;
}

// The network mask of the local address (network order); false when no
// interface here has the address.
bool netmask_of(in_addr_t address, in_addr_t* mask) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask) continue;
    if (reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr != address) continue;
    *mask = reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
    found = true;
  }
  freeifaddrs(list);
  return found;
}

struct DiscoveryResponder::Impl {
  explicit Impl(DiscoveryOptions o) : options(std::move(o)), faults(options.faults) {}

  bool start(std::string* error) {
    std::lock_guard<std::mutex> guard(lifecycle);
    if (thread.joinable()) return true;
    auto fail = [&](const std::string& text) {
      if (error) *error = text;
      close_sockets();
      return false;
    };
    if (!options.allow_start)
      return fail("the discovery responder answers a whole network: it runs only inside a network "
                  "namespace made for the run, and only when asked to");
    std::string mine = ns_of("/proc/self/ns/net"), init = ns_of("/proc/1/ns/net");
    if (!mine.empty() && mine == init)
      return fail("refusing to answer discovery in the machine's own network namespace");
    if (has_default_route())
      return fail("refusing to answer discovery: this network namespace has a default route, so it "
                  "is not one made for the run (use unshare -rn)");
    in_addr bound{};
    if (inet_pton(AF_INET, options.bind_address.c_str(), &bound) != 1)
      return fail("not an IPv4 address: " + options.bind_address);
    std::string why;
    fd = open_socket(bound.s_addr, options.port, &why);
    if (fd < 0) return fail(why);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound_port = ntohs(addr.sin_port);
    if (bound.s_addr != htonl(INADDR_ANY)) {
      // A socket bound to one address never hears a broadcast request on
      // Linux; a second one on every address hears them, and only those
      // sent from the bound address's own network are answered.
      if (!netmask_of(bound.s_addr, &own_mask)) return fail("no interface here has the address " + options.bind_address);
      own_network = bound.s_addr & own_mask;
      broadcast_fd = open_socket(htonl(INADDR_ANY), bound_port, &why);
      if (broadcast_fd < 0) return fail(why);
    }
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    stopping = false;
    thread = std::thread([this] { run(); });
    return true;
  }

  static int open_socket(in_addr_t address, std::uint16_t port, std::string* why) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
      *why = std::string("socket: ") + std::strerror(errno);
      return -1;
    }
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    setsockopt(s, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      *why = std::string("bind: ") + std::strerror(errno);
      ::close(s);
      return -1;
    }
    return s;
  }

  void close_sockets() {
    for (int* f : {&fd, &broadcast_fd, &wake_pipe[0], &wake_pipe[1]}) {
      if (*f >= 0) ::close(*f);
      *f = -1;
    }
  }

  void stop() {
    std::lock_guard<std::mutex> guard(lifecycle);
    if (!thread.joinable()) return;
    stopping = true;
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_pipe[1], &c, 1);
    thread.join();
    close_sockets();
  }

  void run() {
    while (!stopping.load()) {
      pollfd fds[3] = {{wake_pipe[0], POLLIN, 0}, {fd, POLLIN, 0}, {broadcast_fd, POLLIN, 0}};
      if (::poll(fds, broadcast_fd >= 0 ? 3 : 2, 500) <= 0) continue;
      if (fds[0].revents & POLLIN) continue;
      for (int i = 1; i < 3; ++i) {
        if (fds[i].fd >= 0 && (fds[i].revents & POLLIN)) answer(fds[i].fd, fds[i].fd == broadcast_fd);
      }
    }
  }

  // Takes one request from s and answers it.
  void answer(int s, bool broadcasts_only) {
    std::uint8_t buffer[1024];
    sockaddr_in from{};
    iovec iov{buffer, sizeof buffer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(s, &msg, 0);
    if (n < 12 || buffer[0] != kMark || buffer[1] != kIdentifyRequest) return;
    unsigned arrived = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      arrived = static_cast<unsigned>(info.ipi_ifindex);
    }
    if (broadcasts_only && (from.sin_addr.s_addr & own_mask) != own_network) return;
    DiscoveryFaults f;
    {
      std::lock_guard<std::mutex> lock(mutex);
      f = faults;
    }
    if (f.silent) return;
    std::uint16_t sequence = static_cast<std::uint16_t>((buffer[2] << 8) | buffer[3]);
    bool everyone = std::all_of(buffer + 4, buffer + 10, [](std::uint8_t b) { return b == 0xFF; });
    for (const AdapterIdentity& a : options.adapters) {
      if (!everyone && !std::equal(a.mac.begin(), a.mac.end(), buffer + 4)) continue;
      std::vector<std::uint8_t> reply = identify_reply(a, sequence, f);
      if (options.reply_by_broadcast) {
        // To every host of the network, on the asker's port, as some
        // adapters answer; out through the link the request came in on.
        sockaddr_in to = from;
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        iovec out{reply.data(), reply.size()};
        alignas(cmsghdr) char out_control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr m{};
        m.msg_name = &to;
        m.msg_namelen = sizeof to;
        m.msg_iov = &out;
        m.msg_iovlen = 1;
        if (arrived) {
          m.msg_control = out_control;
          m.msg_controllen = sizeof out_control;
          cmsghdr* c = CMSG_FIRSTHDR(&m);
          c->cmsg_level = IPPROTO_IP;
          c->cmsg_type = IP_PKTINFO;
          c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
          in_pktinfo info{};
          info.ipi_ifindex = static_cast<int>(arrived);
          std::memcpy(CMSG_DATA(c), &info, sizeof info);
        }
        ::sendmsg(s, &m, 0);
      } else {
        ::sendto(s, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
      }
      answered.fetch_add(1);
    }
  }

  DiscoveryOptions options;
  std::mutex mutex;
  DiscoveryFaults faults;
  std::mutex lifecycle;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<unsigned long long> answered{0};
  std::atomic<std::uint16_t> bound_port{0};
  int fd = -1;
  int broadcast_fd = -1;
  in_addr_t own_network = 0;
  in_addr_t own_mask = 0;
  int wake_pipe[2] = {-1, -1};
};

DiscoveryResponder::DiscoveryResponder(DiscoveryOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
DiscoveryResponder::~DiscoveryResponder() { impl_->stop(); }
bool DiscoveryResponder::start(std::string* error) { return impl_->start(error); }
void DiscoveryResponder::stop() { impl_->stop(); }
std::uint16_t DiscoveryResponder::port() const { return impl_->bound_port.load(); }

void DiscoveryResponder::set_faults(const DiscoveryFaults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults = faults;
}

unsigned long long DiscoveryResponder::requests_answered() const { return impl_->answered.load(); }

}  // namespace u62sim
