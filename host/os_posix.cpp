#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>

#include "dialog/setup_dialog.h"
#include "host/os.h"

namespace ovhost {
namespace {
std::atomic<int>* g_counter = nullptr;
void on_signal(int) {
  if (g_counter) g_counter->fetch_add(1);
}
}  // namespace

void os_count_interrupts(std::atomic<int>* counter) {
  g_counter = counter;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A closed terminal pipe or a dropped instrument socket must not kill the
  // process before the counter is back in continuous mode.
  signal(SIGPIPE, SIG_IGN);
}

bool os_stdout_is_terminal() { return isatty(STDOUT_FILENO); }

std::string os_program_folder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string path(buf);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string os_default_settings_folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + (std::string(xdg).back() == '/' ? "" : "/") + "orvane/";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + (std::string(home).back() == '/' ? "" : "/") + ".config/orvane/";
  return "./";
}

bool os_is_separator(char c) { return c == '/'; }
char os_separator() { return '/'; }

bool os_local_time(std::time_t t, std::tm* out) { return localtime_r(&t, out) != nullptr; }
bool os_utc_time(std::time_t t, std::tm* out) { return gmtime_r(&t, out) != nullptr; }

void os_prepare_for_driver() {
  // The driver paces its reads with 10 ms sleeps; the default slack of the
  // timer would stretch every one of them. Threads started later inherit it.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

namespace {
SETUP_REQUEST g_request;
std::string g_script;
}  // namespace

void* os_dialog_parent(const std::string& script, OS_DIALOG_TRACE trace, void* user) {
  g_script = script;
  g_request = SETUP_REQUEST{};
  g_request.magic = SETUP_REQUEST_MAGIC;
  g_request.kind = g_script.empty() ? SETUP_ACCEPT : SETUP_SCRIPT;
  g_request.script = g_script.empty() ? nullptr : g_script.c_str();
  g_request.trace = trace;
  g_request.trace_user = user;
  return &g_request;
}

void os_dialog_done() { g_script.clear(); }

bool os_boxes_to_stderr_by_host() { return false; }

}  // namespace ovhost
