#include <windows.h>

#include "platform/clock.h"

// timeBeginPeriod counts its callers itself; each begin is undone by one end.
void plat_fine_sleep_begin() { timeBeginPeriod(1); }
void plat_fine_sleep_end() { timeEndPeriod(1); }
