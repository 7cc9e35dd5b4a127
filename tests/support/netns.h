// The private network namespace of a test program that lists interfaces
// (netns_main.cpp).
#pragma once

// Null when the program runs in a network namespace of its own; otherwise
// why it does not, for a test that must not broadcast to say why it skips.
const char* private_network_refusal();
