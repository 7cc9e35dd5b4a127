// Interface descriptors of any content, classified by a real port: the kind
// and the flags follow the descriptor grammar, the completed interface text
// always fits its member, and the name the interface is marked in use by is
// the text up to its first ':'.
//
// Input: [kind hint][options][descriptor bytes]; with bit 0 of options set,
// the descriptor ends at its first NUL byte and the serial settings follow.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/shared/gpibport/gpibport.h"

namespace {

const char kUsbSettings[] = ":baud=115200 parity=N data=8 stop=1";

bool starts_nocase(const std::string& text, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

struct EXPECTED {
  int kind;
  std::string text;
};

// The grammar, written out plainly.
EXPECTED classify(const std::string& d, int hint, const char* settings) {
  if (d.size() >= GPIBPORT_TEXT_SIZE) return {0, ""};
  if (starts_nocase(d, "COM")) {
    if (hint == KIND_SERIAL_INSTRUMENT || d.find('=') != std::string::npos) {
      if (!settings) return {KIND_SERIAL_INSTRUMENT, d};
      std::string t = d + ":" + settings;
      if (t.size() >= GPIBPORT_TEXT_SIZE) return {0, ""};
      return {KIND_SERIAL_INSTRUMENT, t};
    }
    std::string t = d.substr(0, d.find(':')) + kUsbSettings;
    if (t.size() >= GPIBPORT_TEXT_SIZE) return {0, ""};
    return {KIND_PROLOGIX_USB, t};
  }
  if (starts_nocase(d, "GPIB")) return {KIND_NI_GPIB, d};
  if (d.find('.') != std::string::npos) return {hint == KIND_TCP_INSTRUMENT ? KIND_TCP_INSTRUMENT : KIND_PROLOGIX_LAN, d};
  return {hint, d};
}

void check_mark_name(const char* descriptor) {
  // A small output buffer as well as the port's own size, both exact on
  // the heap.
  for (size_t size : {static_cast<size_t>(512), static_cast<size_t>(5)}) {
    std::vector<char> out(size, 'x');
    size_t n = interface_mark_name(descriptor, out.data(), size);
    std::string expected(descriptor);
    expected = expected.substr(0, expected.find(':')).substr(0, size - 1);
    if (n != expected.size() || std::string(out.data()) != expected) std::abort();
  }
}

GPIBPORT* g_port;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_port = new GPIBPORT;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int hints[] = {0, 0, KIND_TCP_INSTRUMENT, KIND_SERIAL_INSTRUMENT, KIND_NI_GPIB, KIND_PROLOGIX_USB,
                       KIND_PROLOGIX_LAN, static_cast<int8_t>(data[0])};
  int hint = hints[data[0] & 7];
  bool with_settings = data[1] & 1;
  std::vector<char> bytes(data + 2, data + size);
  bytes.push_back('\0');
  const char* descriptor = bytes.data();
  const char* settings = nullptr;
  if (with_settings) {
    size_t end = std::strlen(descriptor);
    settings = end < bytes.size() - 1 ? descriptor + end + 1 : "";
  }

  int kind = g_port->select_interface(descriptor, hint, settings);
  EXPECTED e = classify(descriptor, hint, settings);
  if (kind != e.kind || kind != g_port->connection_kind) std::abort();
  if (std::memchr(g_port->interface_text, 0, sizeof g_port->interface_text) == nullptr) std::abort();
  if (e.text != g_port->interface_text) std::abort();
  if (g_port->is_ni != (kind == KIND_NI_GPIB && starts_nocase(descriptor, "GPIB"))) std::abort();
  bool classified_network = (kind == KIND_PROLOGIX_LAN || kind == KIND_TCP_INSTRUMENT) &&
                            !starts_nocase(descriptor, "COM") && !starts_nocase(descriptor, "GPIB") &&
                            std::strchr(descriptor, '.') && std::strlen(descriptor) < GPIBPORT_TEXT_SIZE;
  if (g_port->is_network != classified_network) std::abort();
  bool prologix = (kind == KIND_PROLOGIX_USB && starts_nocase(descriptor, "COM")) ||
                  (kind == KIND_PROLOGIX_LAN && classified_network);
  if (g_port->is_prologix != prologix) std::abort();
  if (g_port->write_delay_ms != 0 || g_port->reset_to_local != 1) std::abort();

  check_mark_name(descriptor);
  check_mark_name(g_port->interface_text);
  return 0;
}
