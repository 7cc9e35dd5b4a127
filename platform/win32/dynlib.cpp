#include "platform/dynlib.h"

#include <windows.h>

PLAT_LIB plat_lib_open(const char* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<PLAT_LIB>(LoadLibraryA(name));
}

void* plat_lib_symbol(PLAT_LIB lib, const char* name) {
  if (!lib || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void plat_lib_close(PLAT_LIB lib) {
  if (lib) FreeLibrary(static_cast<HMODULE>(lib));
}

PLAT_LIB plat_this_module() {
  HMODULE module = nullptr;
  // The module that holds this function, without a reference that would
  // keep it loaded for ever.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&plat_this_module), &module))
    return nullptr;
  return reinterpret_cast<PLAT_LIB>(module);
}
