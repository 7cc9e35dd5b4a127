#include <clocale>

#include "decimal_comma.h"

bool use_decimal_comma_locale() { return std::setlocale(LC_ALL, "German_Germany.1252") != nullptr; }

void use_c_locale() { std::setlocale(LC_ALL, "C"); }
