// How the stand-in GPIB library presents itself on Windows: as GPIB-32.DLL,
// with the NI names (ibfindA), __stdcall entries and the status variables
// under their "user_" names. The exports are listed, undecorated, in
// GPIB-32.def beside this file.
#pragma once
#include <string.h>

#define U62_NI_EXPORT extern "C"
#define U62_NI_VARIABLE
#define U62_NI_API __stdcall
#define U62_NI_IBFIND ibfindA
#define U62_NI_STATUS_WORD user_ibsta
#define U62_NI_ERROR_CODE user_iberr
#define U62_NI_COUNT user_ibcnt
#define U62_NI_COUNT_LONG user_ibcntl

inline int u62_ni_strncasecmp(const char* a, const char* b, unsigned long n) { return _strnicmp(a, b, n); }
