// Small helpers shared by the files of the Windows backend.
#pragma once
#include <cstddef>

// Writes the system's description of an error code (a system or WinSock
// code) into buf, without the line end the system appends, terminated and
// cut to size - 1. Answers false, leaving buf empty, for 0 or a code the
// system has no text for.
bool win32_error_text(unsigned long code, char* buf, size_t size);
