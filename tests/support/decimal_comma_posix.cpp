#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "decimal_comma.h"

// Debian images often carry no German locale: compile one into a folder of
// the test's own.
bool use_decimal_comma_locale() {
  std::string dir = ::testing::TempDir() + "u62-locale";
  std::string cmd = "mkdir -p " + dir + " && localedef -f UTF-8 -i de_DE " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  (void)std::system(cmd.c_str());
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

void use_c_locale() {
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
}
