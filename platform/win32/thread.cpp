// Threads come from the runtime's _beginthreadex, so that the runtime's
// per-thread data is set up; the start function has the system's thread
// start form already and is handed over as it is. A thread is named for a
// debugger with the exception the debuggers agree on, raised only while one
// is attached.
#include "platform/thread.h"

#include <windows.h>
#include <process.h>

#include <atomic>
#include <new>
#include <type_traits>

static_assert(std::is_same_v<PLAT_THREAD_FN, _beginthreadex_proc_type>,
              "PLAT_THREAD_CALL must be the system's thread-start convention (__stdcall on 32-bit Windows)");

struct PLAT_THREAD_IMPL {
  HANDLE handle;
};

PLAT_THREAD plat_thread_start(PLAT_THREAD_FN fn, void* arg, size_t stack_size) {
  auto* t = new (std::nothrow) PLAT_THREAD_IMPL{};
  if (!t) return nullptr;
  // The size is a reservation: the stack is committed as it grows, not all
  // at once.
  uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), fn, arg,
                               stack_size ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (h == 0) {
    delete t;
    return nullptr;
  }
  t->handle = reinterpret_cast<HANDLE>(h);
  return t;
}

bool plat_thread_join(PLAT_THREAD t, int timeout_ms) {
  if (!t) return true;
  DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  if (WaitForSingleObject(t->handle, wait) != WAIT_OBJECT_0) return false;
  CloseHandle(t->handle);
  delete t;
  return true;
}

void plat_thread_detach(PLAT_THREAD t) {
  if (!t) return;
  // The system keeps the thread's resources until it ends; only our handle
  // goes.
  CloseHandle(t->handle);
  delete t;
}

bool plat_thread_done(PLAT_THREAD t) { return !t || WaitForSingleObject(t->handle, 0) == WAIT_OBJECT_0; }

namespace {

const DWORD kThreadNameException = 0x406D1388;

// Resumes after the naming exception whether or not the debugger handled
// it; any other exception goes on to the handlers after this one.
LONG CALLBACK resume_after_naming(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == kThreadNameException) return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void plat_name_current_thread(const char* name) {
  if (!name) name = "";
  if (!IsDebuggerPresent()) return;
  // Installed once and kept: removing it while another thread names itself
  // would let that thread's exception end the process. (A plain atomic
  // rather than a function-local static, whose guard would pull the
  // runtime's thread library in.)
  static std::atomic<PVOID> installed{nullptr};
  if (!installed.load()) {
    PVOID handler = AddVectoredExceptionHandler(1, resume_after_naming);
    PVOID none = nullptr;
    if (handler && !installed.compare_exchange_strong(none, handler)) RemoveVectoredExceptionHandler(handler);
  }
  if (!installed.load()) return;
  ULONG_PTR info[4] = {0x1000, reinterpret_cast<ULONG_PTR>(name), static_cast<ULONG_PTR>(-1), 0};
  RaiseException(kThreadNameException, 0, 4, info);
}

bool plat_debugger_present() { return IsDebuggerPresent() != FALSE; }
