// The adapter's "++ver" reply of any content: the parse reads no byte past
// the reply's end, keeps what the reply does not say, agrees with "%d.%d"
// where the numbers fit, and never takes a byte above 127 for a letter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/shared/gpibport/gpibport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the reply and its terminator on the heap, so that the address
  // sanitizer sees a read past its end.
  std::vector<char> reply(data, data + size);
  reply.push_back('\0');
  const char* text = reply.data();

  int32_t major = 1, minor = 0, revision = 0;
  parse_adapter_version(text, &major, &minor, &revision);
  bool extended = adapter_has_extended_commands(major, minor, revision);

  const char* found = std::strstr(text, "ersion ");
  if (!found) {
    if (major != 1 || minor != 0 || revision != 0 || extended) std::abort();
    return 0;
  }
  if (major < -1000000 || major > 1000000 || minor < -1000000 || minor > 1000000) std::abort();
  if (revision < -128 || revision > 127) std::abort();
  if (revision != 0 && major != 3) std::abort();
  if (major == 3 && std::strlen(found) >= 12 && revision != static_cast<signed char>(found[11])) std::abort();

  // Within the range that "%d" holds exactly, the two must agree.
  int a = 1, b = 0;
  int got = std::sscanf(found, "ersion %d.%d", &a, &b);
  if (major > -1000000 && major < 1000000 && minor > -1000000 && minor < 1000000) {
    if (got >= 1 && a != major) std::abort();
    if (got == 2 && b != minor) std::abort();
    if (got < 1 && major != 1) std::abort();
    if (got < 2 && minor != 0) std::abort();
  }

  long long version = 100LL * major + minor;
  int32_t letter = revision >= 'A' && revision <= 'Z' ? revision - 'A' + 'a' : revision;
  bool expected = version > 312 || (version == 312 && letter >= 'c');
  if (extended != expected) std::abort();
  if (revision < 0 && version <= 312 && extended) std::abort();
  return 0;
}
