// The tick is timeGetTime's, as the streams' time-outs expect; the
// microsecond clock is the performance counter.
#include "platform/clock.h"

#include <windows.h>
#include <mmsystem.h>

uint32_t plat_tick_ms() { return timeGetTime(); }

void plat_sleep_ms(uint32_t ms) { Sleep(ms); }

int64_t plat_micros() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : 1;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Whole seconds and the rest apart, so that a machine that has run for
  // months does not overflow the product.
  int64_t seconds = now.QuadPart / frequency;
  int64_t rest = now.QuadPart % frequency;
  return seconds * 1000000 + rest * 1000000 / frequency;
}

// timeBeginPeriod counts its callers itself; each begin is undone by one end.
void plat_fine_sleep_begin() { timeBeginPeriod(1); }
void plat_fine_sleep_end() { timeEndPeriod(1); }
