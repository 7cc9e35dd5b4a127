// Switches the process to a locale whose decimal point is a comma, as a host
// application of a German user may do, and back to "C".
#pragma once

// False when the system has no such locale (the caller skips).
bool use_decimal_comma_locale();
void use_c_locale();
