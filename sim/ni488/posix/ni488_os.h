// How the stand-in GPIB library presents itself on Linux: the names and
// status variables of Linux's NI-488.2-compatible library, exported from a
// shared object whose other symbols are hidden.
#pragma once
#include <strings.h>

#define U62_NI_EXPORT extern "C" __attribute__((visibility("default")))
#define U62_NI_VARIABLE __attribute__((visibility("default")))
#define U62_NI_API
#define U62_NI_IBFIND ibfind
#define U62_NI_STATUS_WORD ibsta
#define U62_NI_ERROR_CODE iberr
#define U62_NI_COUNT ibcnt
#define U62_NI_COUNT_LONG ibcntl

inline int u62_ni_strncasecmp(const char* a, const char* b, unsigned long n) { return strncasecmp(a, b, n); }
