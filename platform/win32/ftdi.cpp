// FTD2XX.dll, loaded by name; each of the four calls is looked up once per
// load and called with the library's own convention.
#include "platform/ftdi.h"

#include <windows.h>

#include <new>

namespace {
const DWORD kListNumberOnly = 0x80000000;  // FT_LIST_NUMBER_ONLY
typedef ULONG(WINAPI* LIST_FN)(PVOID, PVOID, DWORD);
typedef ULONG(WINAPI* OPEN_FN)(int, PVOID*);
typedef ULONG(WINAPI* PORT_FN)(PVOID, LONG*);
typedef ULONG(WINAPI* CLOSE_FN)(PVOID);

template <typename FN>
FN entry(HMODULE lib, const char* name) {
  return reinterpret_cast<FN>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}
}  // namespace

struct PLAT_FTDI_IMPL {
  HMODULE lib;
  LIST_FN list;
  OPEN_FN open;
  PORT_FN port;
  CLOSE_FN close;
};

PLAT_FTDI plat_ftdi_load() {
  HMODULE lib = LoadLibraryA("FTD2XX.dll");
  if (!lib) return nullptr;
  PLAT_FTDI f = new (std::nothrow) PLAT_FTDI_IMPL{lib, entry<LIST_FN>(lib, "FT_ListDevices"),
                                                  entry<OPEN_FN>(lib, "FT_Open"),
                                                  entry<PORT_FN>(lib, "FT_GetComPortNumber"),
                                                  entry<CLOSE_FN>(lib, "FT_Close")};
  if (!f || !f->list || !f->open || !f->port || !f->close) {
    delete f;
    FreeLibrary(lib);
    return nullptr;
  }
  return f;
}

void plat_ftdi_unload(PLAT_FTDI lib) {
  if (!lib) return;
  FreeLibrary(lib->lib);
  delete lib;
}

unsigned long plat_ftdi_count(PLAT_FTDI lib, uint32_t* count) {
  if (!lib) return PLAT_FT_INVALID_HANDLE;
  DWORD n = 0;
  ULONG status = lib->list(&n, nullptr, kListNumberOnly);
  *count = status == PLAT_FT_OK ? n : 0;
  return status;
}

unsigned long plat_ftdi_open(PLAT_FTDI lib, int index, PLAT_FTDI_DEVICE* device) {
  *device = nullptr;
  if (!lib) return PLAT_FT_INVALID_HANDLE;
  return lib->open(index, device);
}

unsigned long plat_ftdi_com_port_number(PLAT_FTDI lib, PLAT_FTDI_DEVICE device, int32_t* number) {
  *number = -1;
  if (!lib) return PLAT_FT_INVALID_HANDLE;
  LONG n = -1;
  ULONG status = lib->port(device, &n);
  if (status == PLAT_FT_OK) *number = n;
  return status;
}

unsigned long plat_ftdi_close(PLAT_FTDI lib, PLAT_FTDI_DEVICE device) {
  if (!lib) return PLAT_FT_INVALID_HANDLE;
  return lib->close(device);
}
