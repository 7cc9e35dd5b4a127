// The system's standard wait cursor (the hour-glass).
#pragma once
#include <cstdint>

// Loads the wait cursor and answers its handle; 0 when the system has none.
// POSIX has no pointer of its own to show: it answers a constant token so
// that "loaded" still reads as non-zero.
intptr_t plat_load_wait_cursor();
