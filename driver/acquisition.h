// The acquisition thread: opens the chosen connection, drives the counter
// one measurement at a time and hands every reading to the host until the
// host stops it or the connection fails.
#pragma once
#include <cstdint>

#include "platform/thread.h"

class GPIBPORT;
struct PARAMSET;

// The thread the host runs for one started acquisition, with the
// ACQ_CONTEXT given to OV_init_acquisition. Answers 1 on every path.
uint32_t PLAT_THREAD_CALL acquisition_thread(void* context);

// The connection an acquisition opens, from its parameters: the interface
// descriptor and kind hint for select_interface, and the GPIB address for
// open (the Address's optional blanks and sign and its leading digits; 0
// without digits). The descriptor points into the parameters.
struct ACQ_TARGET {
  const char* descriptor;
  int kind_hint;
  int address;
};
ACQ_TARGET acquisition_target(const PARAMSET* params);

// The port's failure hook during an acquisition: shows the failure to the
// user on one line and tells the thread to abort. The port's owner must be
// the acquisition's context.
int acquisition_failure_hook(GPIBPORT* port, const char* text, int ibsta, int iberr, long ibcntl);
