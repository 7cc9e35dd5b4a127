#include "driver/acquisition.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "driver/context.h"
#include "driver/host_binding.h"
#include "driver/reply.h"
#include "drivers/shared/gpibport/gpibport.h"
#include "platform/clock.h"
#include "support/text.h"

namespace {

enum {
  HOOK_TEXT_SIZE = 4096,
  OPEN_TIMEOUT_MS = 1500,
  READ_LENGTH = 4096,
  POLL_PAUSE_MS = 10,
};

const char* const TRIGGER = "INIT;*WAI;FETCH?";

// The GPIB address in the Address text: optional blanks and a sign, then
// its leading digits; 0 when there are none. Saturates instead of
// overflowing on absurdly long digit runs.
int decimal_value(const char* text) {
  while (text_is_space(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (value <= INT_MAX) value = value * 10 + (*text - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool abort_requested(int acq) { return g_host.OV_thread_command(acq) == OV_CMD_ABORT; }

// Every command is one whole line; a write time-out is no failure.
void send_command(GPIBPORT* port, const char* command) { port->send(command, -1, false, true); }

void end_early_locked(int acq) {
  g_host.OV_set_thread_state(acq, OV_STATE_ENDED_EARLY);
  g_host.OV_unlock(acq);
}

// Set-up from the open connection to the first trigger. Answers false when
// an abort arrived; the lock is still held then.
bool configure_counter(GPIBPORT* port, int acq) {
  port->set_timeout_ms(OPEN_TIMEOUT_MS);
  if (abort_requested(acq)) return false;
  port->clear();
  if (abort_requested(acq)) return false;
  send_command(port, "INIT:CONT OFF;*WAI");
  if (abort_requested(acq)) return false;
  send_command(port, TRIGGER);
  if (abort_requested(acq)) return false;
  port->set_auto_read(1);
  return true;
}

// Returns the counter to continuous measurements under local control and
// closes the acquisition normally. Lock held on entry, released on return.
void close_normally(GPIBPORT* port, int acq) {
  // The reply to the trigger still in flight is of no use any more.
  port->receive(-1, false, false, nullptr);
  port->flush_receive_buffers();
  send_command(port, "INIT:CONT ON;*WAI");
  port->set_auto_read(0);
  port->close(true);
  g_host.OV_finish_acquisition(acq, OV_FINISH_NORMAL);
  g_host.OV_unlock(acq);
}

// The read loop, entered with the lock held. Every way out leaves the
// lock released.
void read_loop(ACQ_CONTEXT* context, GPIBPORT* port, int acq) {
  const PARAMSET* params = context->params;
  const bool query_id = params->query_id.value != 0;
  const bool time_interval = params->data_type.value == 0;

  REPLY_BUFFER reply;
  reply_reset(&reply);
  bool first_reply = true;

  for (;;) {
    if (g_host.OV_timing_acquisition_done(acq)) break;
    int command = g_host.OV_thread_command(acq);
    if (command == OV_CMD_STOP) break;
    if (command == OV_CMD_ABORT) {
      end_early_locked(acq);
      return;
    }

    g_host.OV_unlock(acq);
    plat_sleep_ms(POLL_PAUSE_MS);
    int status = 1;
    const char* piece = port->receive(-1, false, false, &status);
    if (abort_requested(acq)) {
      g_host.OV_set_thread_state(acq, OV_STATE_ENDED_EARLY);
      return;
    }
    g_host.OV_lock(acq);

    REPLY_STEP step = reply_add_piece(&reply, piece, status);
    if (step == REPLY_WAITING) continue;
    if (step == REPLY_DROPPED) {
      // The dropped reply answered the measurement in flight; without a new
      // trigger the counter would sit idle and the acquisition go silent.
      send_command(port, first_reply && query_id ? "*IDN?" : TRIGGER);
      first_reply = false;
      continue;
    }

    const char* text = reply_text(&reply);
    if (first_reply) {
      // The first reply may stem from a measurement begun before the
      // counter was configured, so it is never used.
      send_command(port, query_id ? "*IDN?" : TRIGGER);
      first_reply = false;
      reply_clear(&reply);
      continue;
    }
    double reading = REPLY_INVALID_READING;
    REPLY_KIND kind = classify_reply(text, &reading);
    if (kind == REPLY_BLANK) {
      reply_clear(&reply);
      continue;
    }

    // Keep the counter measuring while this reply is handled.
    send_command(port, TRIGGER);

    if (kind == REPLY_IDENTIFICATION) {
      context->set_instrument_id(text);
    } else if (kind == REPLY_INVALID) {
      if (time_interval) {
        g_host.OV_failure_printf(
            "Error: Invalid TI value \"%s\" (ensure Picotest/Array U6200A series is in TI mode)", text);
      } else {
        g_host.OV_failure_printf(
            "Error: Invalid frequency value \"%s\" (ensure Picotest/Array U6200A series is in FREQ mode)", text);
      }
      end_early_locked(acq);
      return;
    } else if (g_host.OV_acquisition_gate(acq)) {
      if (time_interval) {
        g_host.OV_process_acquired_phase_diff_sample(acq, 0, reading);
      } else {
        g_host.OV_process_acquired_freq_sample(acq, 0, reading);
      }
    }
    reply_clear(&reply);
  }
  close_normally(port, acq);
}

// Everything after the port exists; the caller destroys the port.
void run(ACQ_CONTEXT* context, GPIBPORT* port, int acq) {
  const PARAMSET* params = context->params;
  port->owner = context;
  g_host.OV_status_printf("Establishing connection . . .");

  ACQ_TARGET target = acquisition_target(params);
  port->select_interface(target.descriptor, target.kind_hint, nullptr);
  if (!port->open(target.address, acquisition_failure_hook, false, OPEN_TIMEOUT_MS, -1, false, READ_LENGTH,
                  false)) {
    end_early_locked(acq);
    return;
  }
  if (!configure_counter(port, acq)) {
    end_early_locked(acq);
    return;
  }
  read_loop(context, port, acq);
}

}  // namespace

ACQ_TARGET acquisition_target(const PARAMSET* params) {
  const char* address_text = params->address.value.text;
  // An Interface beginning with '.' asks for the instrument itself over
  // TCP, at the Address; the Address's number is still the GPIB address.
  int address = decimal_value(address_text);
  if (params->interface_desc.value.text[0] == '.') return {address_text, KIND_TCP_INSTRUMENT, address};
  return {params->interface_desc.value.text, 0, address};
}

uint32_t PLAT_THREAD_CALL acquisition_thread(void* arg) {
  ACQ_CONTEXT* context = static_cast<ACQ_CONTEXT*>(arg);
  const int acq = context->acquisition;
  g_host.OV_set_thread_state(acq, OV_STATE_STARTED);
  g_host.OV_lock(acq);
  if (!g_host.OV_alloc_timing_records(acq)) {
    g_host.OV_unlock(acq);
    g_host.OV_set_thread_state(acq, OV_STATE_ENDED_EARLY);
    return 1;
  }
  // The port carries the whole interface list (a quarter of a megabyte), so
  // it lives on the heap: the thread works with whatever stack the host
  // gave it.
  GPIBPORT* port = new (std::nothrow) GPIBPORT;
  if (!port || !port->valid() || !context->params) {
    g_host.OV_failure_printf("Error: Out of memory");
    g_host.OV_unlock(acq);
    g_host.OV_set_thread_state(acq, OV_STATE_ENDED_EARLY);
    delete port;
    return 1;
  }
  // The read loop paces itself with 10 ms pauses, which a coarse system
  // timer would stretch by half.
  plat_fine_sleep_begin();
  run(context, port, acq);
  plat_fine_sleep_end();
  delete port;
  return 1;
}

int acquisition_failure_hook(GPIBPORT* port, const char* text, int ibsta, int iberr, long ibcntl) {
  ACQ_CONTEXT* context = port ? static_cast<ACQ_CONTEXT*>(port->owner) : nullptr;
  char copy[HOOK_TEXT_SIZE];
  memset(copy, 0, sizeof copy);
  if (text) strncpy(copy, text, sizeof copy - 1);
  // The board-lookup failure is shown as the library wrote it; every other
  // text goes to the host's one-line failure display.
  if (!strstr(copy, "ibfind")) {
    for (char* c = copy; *c; ++c) {
      if (static_cast<signed char>(*c) < 32) *c = ' ';
    }
  }
  g_host.OV_failure_printf("Acquisition failed: %s", copy);
  if (context) g_host.OV_set_thread_command(context->acquisition, OV_CMD_ABORT);
  return 0;
}
