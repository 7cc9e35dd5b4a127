// The system-independent part of COM port names.
#include "platform/comname.h"

int plat_com_parse_number(const char* text) {
  if (!text || *text < '1' || *text > '9') return 0;
  int n = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return 0;
    n = n * 10 + (*text - '0');
    if (n > PLAT_COM_MAX) return 0;
  }
  return n;
}

int plat_com_parse_name(const char* name) {
  if (!name) return 0;
  if ((name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm') return 0;
  const char* digits = name + 3;
  // Leading zeros are accepted here ("COM07") because users type them; the
  // number is what counts.
  while (*digits == '0' && digits[1]) ++digits;
  return plat_com_parse_number(digits);
}
