// A stand-in for FTDI's D2XX library on Windows: just the four calls that
// tell which COM ports belong to FTDI devices. The devices are the COM
// numbers listed in ORVANE_FAKE_FTDI_COMS, decimal and comma-separated
// ("7,9": two devices, index 0 on COM7 and index 1 on COM9); unset or
// empty means no device. An entry that is not a number is skipped. The
// list is read at every FT_ListDevices and FT_Open, so a test may change it
// between loads. The calls keep D2XX's conventions: __stdcall, FT_OK (0)
// on success, a device opened once at a time.
#include <windows.h>

#include <cstdlib>

namespace {

enum : ULONG { FT_OK = 0, FT_INVALID_HANDLE = 1, FT_DEVICE_NOT_FOUND = 2, FT_DEVICE_NOT_OPENED = 3,
               FT_INVALID_PARAMETER = 6, FT_NOT_SUPPORTED = 17 };
const DWORD FT_LIST_NUMBER_ONLY = 0x80000000;
enum { MAX_DEVICES = 64 };

struct DEVICE {
  LONG com;
  bool open;
};
DEVICE g_devices[MAX_DEVICES];
int g_count;

// Reads the list again; devices that are open stay open if they are still
// at the same index.
void read_devices() {
  char list[1024];
  DWORD n = GetEnvironmentVariableA("ORVANE_FAKE_FTDI_COMS", list, sizeof list);
  if (n >= sizeof list) n = 0;
  list[n] = '\0';
  int count = 0;
  for (char* p = list; *p && count < MAX_DEVICES;) {
    char* end = nullptr;
    long com = std::strtol(p, &end, 10);
    if (end != p && com > 0) {
      if (g_devices[count].com != com) g_devices[count].open = false;
      g_devices[count++].com = com;
    }
    p = end != p ? end : p + 1;
    while (*p == ',' || *p == ' ') ++p;
  }
  g_count = count;
}

// Handles are index + 1, so that a null handle is never valid.
DEVICE* device_of(PVOID handle) {
  INT_PTR i = reinterpret_cast<INT_PTR>(handle) - 1;
  if (i < 0 || i >= g_count || !g_devices[i].open) return nullptr;
  return &g_devices[i];
}

}  // namespace

extern "C" {

ULONG WINAPI FT_ListDevices(PVOID count, PVOID, DWORD flags) {
  if (flags != FT_LIST_NUMBER_ONLY) return FT_NOT_SUPPORTED;
  if (!count) return FT_INVALID_PARAMETER;
  read_devices();
  *static_cast<DWORD*>(count) = static_cast<DWORD>(g_count);
  return FT_OK;
}

ULONG WINAPI FT_Open(int index, PVOID* handle) {
  if (!handle) return FT_INVALID_PARAMETER;
  *handle = nullptr;
  read_devices();
  if (index < 0 || index >= g_count) return FT_DEVICE_NOT_FOUND;
  if (g_devices[index].open) return FT_DEVICE_NOT_OPENED;
  g_devices[index].open = true;
  *handle = reinterpret_cast<PVOID>(static_cast<INT_PTR>(index) + 1);
  return FT_OK;
}

ULONG WINAPI FT_GetComPortNumber(PVOID handle, LONG* com) {
  DEVICE* d = device_of(handle);
  if (!d) return FT_INVALID_HANDLE;
  if (!com) return FT_INVALID_PARAMETER;
  *com = d->com;
  return FT_OK;
}

ULONG WINAPI FT_Close(PVOID handle) {
  DEVICE* d = device_of(handle);
  if (!d) return FT_INVALID_HANDLE;
  d->open = false;
  return FT_OK;
}

}  // extern "C"
