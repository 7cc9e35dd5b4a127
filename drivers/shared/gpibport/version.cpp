// The adapter's version reply and what its firmware can do.
#include <cstring>

#include "drivers/shared/gpibport/gpibport.h"

namespace {
// Reads a decimal number the way "%d" does (leading white space, a sign,
// digits), held to a size that no version arithmetic can overflow.
bool read_number(const char*& p, int* out) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 1000000) value = 1000000;
  }
  *out = static_cast<int>(negative ? -value : value);
  return true;
}
}  // namespace

void parse_adapter_version(const char* reply, int32_t* major, int32_t* minor, int32_t* revision) {
  const char* found = std::strstr(reply, "ersion ");
  if (!found) return;
  const char* p = found + 7;
  int a = 0, b = 0;
  if (read_number(p, &a)) {
    *major = a;
    if (*p == '.') {
      ++p;
      if (read_number(p, &b)) *minor = b;
    }
  }
  if (*major == 3) {
    size_t n = 0;
    while (n < 12 && found[n]) ++n;
    // A character, as the firmware's own tools read it: a byte above 127
    // is no letter and counts below 'c'.
    if (n == 12) *revision = static_cast<signed char>(found[11]);
  }
}

bool adapter_has_extended_commands(int32_t major, int32_t minor, int32_t revision) {
  long long version = 100LL * major + minor;
  // Adapters print the letter in either case ("3.12C" in the field).
  int32_t letter = revision >= 'A' && revision <= 'Z' ? revision - 'A' + 'a' : revision;
  return version > 312 || (version == 312 && letter >= 'c');
}
