// Second processes for the tests that need one: the test program starts
// itself again with a role on its command line, and the role runs before
// GoogleTest is reached (child.cpp). Roles meet their parent through named
// events "<tag>-ready" (set by the child) and "<tag>-go" (set by the
// parent).
#pragma once
#include <windows.h>

#include <string>

namespace wintest {

struct CHILD {
  PROCESS_INFORMATION pi{};
  bool started = false;
  HANDLE ready = nullptr;
  HANDLE go = nullptr;
  std::string tag;

  // Starts this program as "role" with the argument arg; flags go to
  // CreateProcessA (CREATE_NEW_CONSOLE, DEBUG_ONLY_THIS_PROCESS).
  bool start(const std::string& role, const std::string& arg, DWORD flags = 0);
  // Waits until the child has set its ready event; false on time-out or
  // when the child ended first.
  bool wait_ready(DWORD ms = 20000);
  // Tells the child to finish, and answers its exit code (-1 on time-out).
  int finish(DWORD ms = 20000);
  void kill();
  ~CHILD();

 private:
  bool launch(std::string command, DWORD flags);
};

// A name no other test process uses at the same time.
std::string unique(const char* base);

// A Linux path as Wine sees it: under drive Z:.
std::string wine_path(const std::string& linux_path);

// Whether the program runs under Wine (its ntdll says so).
bool under_wine();

}  // namespace wintest
