// Settings files of any content, read from memory into a store with bound
// entries in both modes, written out and read back again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvstore/kvstore.h"
#include "kvstore/settings_io.h"
#include "platform/msgbox.h"

namespace {

int quiet(const char*, const char*, unsigned, void*) { return PLAT_IDOK; }

struct GUARDED_TEXT {
  char text[KV_TEXT_MEMBER_SIZE];
  char guard[16];
};

void check(const GUARDED_TEXT& t) {
  for (char g : t.guard)
    if (g != 0x5A) std::abort();
  if (std::strlen(t.text) > KV_TEXT_MEMBER_SIZE - 1) std::abort();
}

// Reads the bytes as the settings file would be read.
bool read_text(KVBASE* store, const void* data, size_t size, int mode) {
  // fmemopen wants at least one byte; an empty file is one with no lines.
  static char empty[1];
  std::FILE* f = size ? fmemopen(const_cast<void*>(data), size, "rb") : fmemopen(empty, 1, "r");
  if (!f) std::abort();
  if (!size) std::fgetc(f);
  bool ok = settings_read<KVDLGFIELD>(store, f, mode);
  std::fclose(f);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  plat_set_message_box_handler(quiet, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The file's bytes on the heap at their exact size.
  std::vector<uint8_t> file(data, data + size);

  GUARDED_TEXT trace, notes;
  std::memset(&trace, 0, sizeof trace);
  std::memset(&notes, 0, sizeof notes);
  std::memset(trace.guard, 0x5A, sizeof trace.guard);
  std::memset(notes.guard, 0x5A, sizeof notes.guard);
  double interval = 0;
  int32_t bins = 29;
  uint8_t query = 1;

  KVBASE known;
  known.addstr("Trace", trace.text, nullptr, 0, 0);
  known.addstr("Notes", notes.text, nullptr, 0, 0);
  known.adddbl("Sample Interval", &interval, "1.0", 0, 0);
  known.addnum("Bin Density", &bins, nullptr, 0, 0);
  known.addbool("Query Instrument ID", &query, nullptr, 0, 0);
  known.addstr("Locked", nullptr, "x", 0, KVF_READONLY);
  read_text(&known, file.data(), file.size(), LOAD_KNOWN_ONLY | LOAD_REPORT_MISSING);
  check(trace);
  check(notes);

  KVBASE all;
  read_text(&all, file.data(), file.size(), 0);
  char* saved = nullptr;
  size_t saved_size = 0;
  std::FILE* out = open_memstream(&saved, &saved_size);
  if (!out) std::abort();
  settings_write<KVDLGFIELD>(&all, out);
  std::fclose(out);
  KVBASE again;
  read_text(&again, saved, saved_size, 0);
  // Every entry was written as one line and reads back as one entry, as
  // long as the line fits what one read takes (quoting adds two characters
  // to a key that had none).
  size_t longest = 0, line = 0;
  for (size_t i = 0; i < saved_size; ++i) {
    ++line;
    if (saved[i] == '\n') {
      longest = line > longest ? line : longest;
      line = 0;
    }
  }
  std::free(saved);
  if (longest <= KV_LINE_MAX && again.count() != all.count()) std::abort();
  known.merge_from(&all, false);
  known.merge_from(&again, false);
  check(trace);
  check(notes);
  if (query > 1) std::abort();
  return 0;
}
