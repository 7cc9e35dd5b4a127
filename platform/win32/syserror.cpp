// The last error is GetLastError's; its text comes from FormatMessageA's
// system table. WinSock keeps its codes in the same place, so socket
// failures read the same way.
#include "platform/syserror.h"

#include <windows.h>

#include <cstring>

#include "platform/win32/win32_text.h"

bool win32_error_text(unsigned long code, char* buf, size_t size) {
  if (!buf || size == 0) return false;
  buf[0] = '\0';
  if (code == 0) return false;
  char* text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (length == 0 || !text) return false;
  // The system ends its texts with CR LF (Wine with LF alone).
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) --length;
  size_t n = length < size - 1 ? length : size - 1;
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  LocalFree(text);
  return n > 0;
}

int plat_last_error() { return static_cast<int>(GetLastError()); }

void plat_set_last_error(int code) { SetLastError(static_cast<DWORD>(code)); }

bool plat_last_error_text(char* buf, size_t size) {
  // Read the code first: nothing may run in between that could replace it.
  DWORD code = GetLastError();
  bool ok = win32_error_text(code, buf, size);
  SetLastError(code);
  return ok;
}
