// u62-port: drives one instrument port from the command line, so that tests
// on the Linux side can run the Windows port against the simulators and
// check what went over the wire.
//
//   u62-port DESCRIPTOR ADDRESS OP...
//
// Operations, in order:
//   open[:MS]          select the interface (a descriptor starting with '.'
//                      takes ADDRESS as a host:port, as the driver does) and
//                      open it with that time-out (default 3000 ms)
//   send:TEXT          send a command
//   query:TEXT         send and print the reply
//   receive[:N]        print one reply (at most N bytes)
//   flush              empty the receive buffers
//   bytes:HEX          send raw bytes given in hexadecimal
//   close | close-local  close, without or with the return to local control
//   sleep:MS           wait
//   hold:NAME:MS       hold a named semaphore for MS milliseconds, as another
//                      program holding that name would
//   list[:lan]         list the interfaces the dialog would offer (with
//                      LAN discovery only when asked)
//   plug:COMn:TEXT     register a present device of the "Ports" setup class
//                      named COMn and described by TEXT, as the system does
//                      when a USB serial adapter is plugged in
//   unplug:COMn        remove the devices plug registered for COMn
// Every result is one line on standard output: "ok", "reply: ...",
// "status: N", "hook: TEXT" for each failure report, "fail" for an
// operation that answered failure. Message boxes go to standard error.
#include <windows.h>
#include <devguid.h>
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/shared/gpibport/gpibport.h"
#include "platform/msgbox.h"

namespace {

int hook(GPIBPORT*, const char* text, int ibsta, int iberr, long ibcntl) {
  std::printf("hook: %s | ibsta=%d iberr=%d ibcntl=%ld\n", text ? text : "", ibsta, iberr, ibcntl);
  std::fflush(stdout);
  return 0;
}

int box(const char* text, const char* caption, unsigned, void*) {
  std::fprintf(stderr, "[%s] %s\n", caption, text);
  std::printf("box: [%s] %s\n", caption, text);
  std::fflush(stdout);
  return PLAT_IDOK;
}

// The device instance plug makes for a port name.
std::string instance_for(const std::string& port) { return "U62TEST\\PORTS\\" + port; }

bool plug(const std::string& port, const std::string& description) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  bool ok = SetupDiCreateDeviceInfoA(set, instance_for(port).c_str(), &GUID_DEVCLASS_PORTS, description.c_str(),
                                     nullptr, 0, &device) &&
            SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_DEVICEDESC,
                                              reinterpret_cast<const BYTE*>(description.c_str()),
                                              static_cast<DWORD>(description.size() + 1)) &&
            SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr);
  if (ok) {
    HKEY key = SetupDiCreateDevRegKeyA(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    ok = key != INVALID_HANDLE_VALUE &&
         RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                        static_cast<DWORD>(port.size() + 1)) == ERROR_SUCCESS;
    if (key != INVALID_HANDLE_VALUE) RegCloseKey(key);
  }
  if (!ok) std::printf("plug error %lu\n", GetLastError());
  SetupDiDestroyDeviceInfoList(set);
  return ok;
}

bool unplug(const std::string& port) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  bool ok = SetupDiOpenDeviceInfoA(set, instance_for(port).c_str(), nullptr, 0, &device) &&
            SetupDiRemoveDevice(set, &device);
  SetupDiDestroyDeviceInfoList(set);
  return ok;
}

bool starts(const std::string& op, const char* name, std::string* arg) {
  size_t n = std::strlen(name);
  if (op.compare(0, n, name) != 0) return false;
  if (op.size() == n) {
    arg->clear();
    return true;
  }
  if (op[n] != ':') return false;
  *arg = op.substr(n + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: u62-port DESCRIPTOR ADDRESS OP...\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  plat_set_message_box_handler(box, nullptr);
  const char* descriptor = argv[1];
  const char* address = argv[2];
  GPIBPORT* port = new GPIBPORT;
  int failed = 0;
  for (int i = 3; i < argc; ++i) {
    std::string op = argv[i], arg;
    bool ok = true;
    if (starts(op, "open", &arg)) {
      int timeout = arg.empty() ? 3000 : std::atoi(arg.c_str());
      int kind = descriptor[0] == '.' ? port->select_interface(address, KIND_TCP_INSTRUMENT, nullptr)
                                      : port->select_interface(descriptor, 0, nullptr);
      std::printf("kind: %d\n", kind);
      ok = port->open(descriptor[0] == '.' ? 0 : std::atoi(address), hook, false, timeout, -1, false, 4096, false);
    } else if (starts(op, "send", &arg)) {
      ok = port->send(arg.c_str());
    } else if (starts(op, "query", &arg)) {
      char* reply = port->query(arg.c_str());
      ok = reply != nullptr;
      if (reply) std::printf("reply: %s\n", reply);
    } else if (starts(op, "receive", &arg)) {
      int status = 0;
      char* reply = port->receive(arg.empty() ? 4096 : std::atoi(arg.c_str()), true, false, &status);
      ok = reply != nullptr;
      if (reply) std::printf("reply: %s\n", reply);
      std::printf("status: %d\n", status);
    } else if (op == "flush") {
      ok = port->flush_receive_buffers();
    } else if (starts(op, "bytes", &arg)) {
      std::string bytes;
      for (size_t k = 0; k + 1 < arg.size(); k += 2) bytes += static_cast<char>(std::strtol(arg.substr(k, 2).c_str(), nullptr, 16));
      ok = port->send_bytes(bytes.data(), static_cast<int>(bytes.size()));
    } else if (op == "close" || op == "close-local") {
      ok = port->close(op == "close-local");
    } else if (starts(op, "sleep", &arg)) {
      Sleep(std::atoi(arg.c_str()));
    } else if (starts(op, "hold", &arg)) {
      size_t colon = arg.rfind(':');
      HANDLE s = CreateSemaphoreA(nullptr, 1, 1, arg.substr(0, colon).c_str());
      std::printf("holding %s\n", arg.substr(0, colon).c_str());
      Sleep(std::atoi(arg.substr(colon + 1).c_str()));
      CloseHandle(s);
    } else if (starts(op, "plug", &arg)) {
      size_t colon = arg.find(':');
      ok = colon != std::string::npos && plug(arg.substr(0, colon), arg.substr(colon + 1));
    } else if (starts(op, "unplug", &arg)) {
      ok = unplug(arg);
    } else if (starts(op, "list", &arg)) {
      int n = port->enumerate_interfaces(arg != "lan", false);
      std::printf("interfaces: %d\n", n);
      for (int k = 0; k < port->interface_count; ++k)
        std::printf("entry: %s | %s | kind %d\n", port->interfaces[k].display_text, port->interfaces[k].descriptor,
                    port->interfaces[k].kind);
    } else {
      std::fprintf(stderr, "u62-port: unknown operation %s\n", op.c_str());
      return 2;
    }
    std::printf("%s %s\n", op.substr(0, op.find(':')).c_str(), ok ? "ok" : "fail");
    if (!ok) failed = 1;
  }
  delete port;
  return failed;
}
