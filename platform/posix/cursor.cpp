#include "platform/cursor.h"

intptr_t plat_load_wait_cursor() { return 1; }
