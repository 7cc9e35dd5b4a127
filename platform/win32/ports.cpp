// Serial ports are the present devices of the "Ports" setup class, named by
// the "PortName" value of their hardware key and described by their device
// description. Vendor and product come from the hardware identifier
// ("USB\VID_0403&PID_6001", "FTDIBUS\VID_0403+PID_6001+..."), the driver
// from the device's service name.
#include "platform/ports.h"

#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/comname.h"

namespace {

enum { PORT_NAME_SIZE = 512 };

// Reads a text property into out (terminated; "" when the device has none
// or it is not text).
void text_property(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, char* out, DWORD size) {
  out[0] = '\0';
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(set, device, property, &type, reinterpret_cast<BYTE*>(out), size - 1,
                                         nullptr) ||
      (type != REG_SZ && type != REG_MULTI_SZ)) {
    out[0] = '\0';
    return;
  }
  out[size - 1] = '\0';
}

// The device's port name from its hardware key; false when it has none or
// it is not plain text.
bool port_name(HDEVINFO set, SP_DEVINFO_DATA* device, char* out, DWORD size) {
  HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return false;
  DWORD type = 0;
  DWORD bytes = size - 1;
  LONG r = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ) return false;
  out[bytes < size ? bytes : size - 1] = '\0';
  return true;
}

// Walks the present "Ports" devices; fn answers false to stop.
template <typename FN>
void walk_ports(FN fn) {
  GUID guids[256];
  DWORD found = 0;
  if (!SetupDiClassGuidsFromNameA("Ports", guids, 256, &found) || found == 0) return;
  HDEVINFO set = SetupDiGetClassDevsA(&guids[0], nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    char name[PORT_NAME_SIZE];
    if (!port_name(set, &device, name, sizeof name)) continue;
    if (!fn(set, &device, name)) break;
  }
  SetupDiDestroyDeviceInfoList(set);
}

uint16_t hex_after(const char* text, const char* tag) {
  const char* at = std::strstr(text, tag);
  if (!at) return 0;
  char digits[5] = {};
  std::memcpy(digits, at + std::strlen(tag), 4);
  char* end = nullptr;
  unsigned long v = std::strtoul(digits, &end, 16);
  return end == digits + 4 ? static_cast<uint16_t>(v) : 0;
}

}  // namespace

bool plat_serial_port_info(int n, PLAT_SERIAL_DEVICE_INFO* info) {
  std::memset(info, 0, sizeof *info);
  if (n < 1 || n > PLAT_COM_MAX) return false;
  bool found = false;
  walk_ports([&](HDEVINFO set, SP_DEVINFO_DATA* device, const char* name) {
    if (plat_com_parse_name(name) != n) return true;
    text_property(set, device, SPDRP_DEVICEDESC, info->description, sizeof info->description);
    char ids[512];
    text_property(set, device, SPDRP_HARDWAREID, ids, sizeof ids);
    _strupr(ids);
    info->usb_vendor = hex_after(ids, "VID_");
    info->usb_product = hex_after(ids, "PID_");
    text_property(set, device, SPDRP_SERVICE, info->driver, sizeof info->driver);
    found = true;
    return false;
  });
  if (found) return true;
  // A port that no setup class lists (a legacy or virtual one) is still a
  // port; its object manager device name describes it.
  char com[16];
  char target[1024];
  std::snprintf(com, sizeof com, "COM%d", n);
  if (QueryDosDeviceA(com, target, sizeof target) == 0) return false;
  const char* base = std::strrchr(target, '\\');
  std::snprintf(info->description, sizeof info->description, "%s", base ? base + 1 : target);
  return true;
}

void plat_enumerate_serial_ports(PLAT_SERIAL_PORT_FN fn, void* user) {
  walk_ports([&](HDEVINFO set, SP_DEVINFO_DATA* device, const char* name) {
    char description[256];
    text_property(set, device, SPDRP_DEVICEDESC, description, sizeof description);
    return fn(user, name, description);
  });
}
