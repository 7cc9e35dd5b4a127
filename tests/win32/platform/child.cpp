#include "child.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/ifmark.h"
#include "platform/thread.h"

namespace wintest {

namespace {

HANDLE event(const std::string& name) { return CreateEventA(nullptr, TRUE, FALSE, name.c_str()); }

// Holds the mark named arg until told to go; exits 2 when it cannot take it.
int hold_mark(const std::string& tag, const std::string& name) {
  PLAT_MARK mark = nullptr;
  if (plat_mark_create(name.c_str(), &mark) != PLAT_MARK_CREATED) return 2;
  SetEvent(event(tag + "-ready"));
  WaitForSingleObject(event(tag + "-go"), 60000);
  plat_mark_close(mark);
  return 0;
}

// Owns a top-level window titled "wincon" in a console of its own until told
// to go; exits 3 when the system cannot make windows (no window system).
int own_wincon(const std::string& tag) {
  HWND window = CreateWindowA("STATIC", "wincon", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                              nullptr);
  if (!window) return 3;
  SetEvent(event(tag + "-ready"));
  HANDLE go = event(tag + "-go");
  while (MsgWaitForMultipleObjects(1, &go, FALSE, 60000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  return 0;
}

// Detaches from any console, attaches through the module's path and checks
// that what it prints lands on the wincon owner's console after an empty
// line: 0 yes, 1 not attached, 2 the output is not there.
int attach_and_check() {
  FreeConsole();
  plat_attach_debug_console();
  std::printf("u62 trace line\n");
  std::fflush(stdout);
  HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 1;
  char previous[81] = "", row[81] = "";
  for (SHORT y = 0; y < 25; ++y) {
    DWORD got = 0;
    std::memset(row, 0, sizeof row);
    if (!ReadConsoleOutputCharacterA(out, row, 80, COORD{0, y}, &got)) break;
    if (std::strncmp(row, "u62 trace line", 14) == 0)
      return y > 0 && std::strspn(previous, " ") == std::strlen(previous) ? 0 : 2;
    std::memcpy(previous, row, sizeof row);
  }
  return 2;
}

// Names itself under the parent's debugger; then, once the parent has let
// go of it, meets the naming exception with nobody attached, as a thread
// does whose debugger passes the exception back. 42 shows it went on both
// times.
int name_thread(const std::string& tag) {
  if (!plat_debugger_present()) return 5;
  plat_name_current_thread("GPIB monitor thread");
  SetEvent(event(tag + "-ready"));
  if (WaitForSingleObject(event(tag + "-go"), 60000) != WAIT_OBJECT_0) return 6;
  ULONG_PTR info[4] = {0x1000, reinterpret_cast<ULONG_PTR>("again"), static_cast<ULONG_PTR>(-1), 0};
  RaiseException(0x406D1388, 0, 4, info);
  return 42;
}

struct ROLE_DISPATCH {
  ROLE_DISPATCH() {
    const char* line = GetCommandLineA();
    const char* at = std::strstr(line, "--u62-child=");
    if (!at) return;
    // --u62-child=ROLE,TAG,ARG (ARG may hold anything but a quote).
    std::string request(at + 12);
    size_t end = request.find_first_of("\" ");
    if (end != std::string::npos) request.resize(end);
    size_t c1 = request.find(','), c2 = request.find(',', c1 == std::string::npos ? c1 : c1 + 1);
    std::string role = request.substr(0, c1);
    std::string tag = c1 == std::string::npos ? "" : request.substr(c1 + 1, c2 - c1 - 1);
    std::string arg = c2 == std::string::npos ? "" : request.substr(c2 + 1);
    int code = 9;
    if (role == "hold-mark") code = hold_mark(tag, arg);
    if (role == "wincon") code = own_wincon(tag);
    if (role == "name-thread") code = name_thread(tag);
    if (role == "attach-and-check") code = attach_and_check();
    std::fflush(stdout);
    ExitProcess(static_cast<UINT>(code));
  }
} g_dispatch;

}  // namespace

bool CHILD::start(const std::string& role, const std::string& arg, DWORD flags) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  tag = unique(("u62-" + role).c_str());
  return launch("\"" + std::string(self) + "\" --u62-child=" + role + "," + tag + "," + arg, flags);
}

bool CHILD::launch(std::string command, DWORD flags) {
  ready = event(tag + "-ready");
  go = event(tag + "-go");
  STARTUPINFOA si{};
  si.cb = sizeof si;
  started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi) != 0;
  return started;
}

bool CHILD::wait_ready(DWORD ms) {
  HANDLE both[2] = {ready, pi.hProcess};
  return started && WaitForMultipleObjects(2, both, FALSE, ms) == WAIT_OBJECT_0;
}

int CHILD::finish(DWORD ms) {
  if (!started) return -1;
  SetEvent(go);
  if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}

void CHILD::kill() {
  if (!started) return;
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, 20000);
}

CHILD::~CHILD() {
  if (started) {
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code) && code == STILL_ACTIVE) kill();
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  if (ready) CloseHandle(ready);
  if (go) CloseHandle(go);
}

std::string unique(const char* base) {
  static int counter = 0;
  return std::string(base) + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

std::string wine_path(const std::string& linux_path) {
  return linux_path.empty() || linux_path[0] != '/' ? linux_path : "Z:" + linux_path;
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace wintest
