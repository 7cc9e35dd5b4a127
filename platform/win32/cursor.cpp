#include "platform/cursor.h"

#include <windows.h>

intptr_t plat_load_wait_cursor() { return reinterpret_cast<intptr_t>(LoadCursorA(nullptr, IDC_WAIT)); }
