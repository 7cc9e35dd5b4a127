// The interface list of --list-interfaces: what the setup dialog offers,
// built by the driver's own enumeration.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace ovhost {

struct ListedInterface {
  std::string display_text;  // as the dialog shows it
  std::string descriptor;    // what --interface takes
  std::string detail;        // device path, adapter version and MAC, ...
};

// Enumerates this machine's interfaces (without the LAN discovery when
// no_lan), probes each Prologix GPIB-ETHERNET adapter for its version as
// the dialog does when one is chosen, and answers them sorted by their
// display text like the dialog's list.
std::vector<ListedInterface> list_interfaces(bool no_lan);

// Prints the list for the user.
void print_interfaces(std::FILE* out, const std::vector<ListedInterface>& list, bool no_lan);

}  // namespace ovhost
