// The acquisition's reply assembly on any sequence of pieces: the gathered
// text never outgrows its buffer, every step agrees with a plain model of
// the rules (join until the reply's end, drop over-long replies whole), and
// a reply counts as a reading exactly when it begins with a decimal number
// that is finite and not the marker of a failed conversion, whose value is
// the one the C library reads.
//
// Input: records of [status][length high][length low][bytes...]; a status
// byte with bit 0 set ends the reply (RX_TERMINATED), otherwise it is one
// of the other read results. A piece may hold NUL bytes: the port's text
// ends at the first one, and so does the piece.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/reply.h"
#include "drivers/shared/comblock/comblock.h"

namespace {

const int kOtherStatus[] = {RX_ERROR, RX_TIMEOUT, RX_DROPOUT, RX_FULL, RX_COUNT, RX_CANCELLED, RX_CLOSED, 1};

struct MODEL {
  std::string text;
  bool dropping = false;
};

REPLY_STEP model_add(MODEL& m, const std::string& piece, int status) {
  if (piece.empty()) return REPLY_WAITING;
  if (m.dropping || m.text.size() + piece.size() >= REPLY_LIMIT) {
    m.text.clear();
    m.dropping = status != RX_TERMINATED;
    return m.dropping ? REPLY_WAITING : REPLY_DROPPED;
  }
  m.text += piece;
  return status == RX_TERMINATED ? REPLY_COMPLETE : REPLY_WAITING;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool starts_nocase(const char* text, const char* prefix) {
  for (; *prefix; ++prefix, ++text) {
    char a = *text, b = *prefix;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number at the start of a text as "%lf" reads it in the C locale, in
// its decimal forms: a sign, digits with an optional point, an optional
// exponent. False when no number starts there.
bool reference_number(const char* text, double* out) {
  const char* p = text;
  while (is_space(*p)) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  for (; is_digit(*p); ++p) digits = true;
  if (*p == '.') {
    for (++p; is_digit(*p); ++p) digits = true;
  }
  if (!digits) return false;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    if (is_digit(*e)) {
      while (is_digit(*e)) ++e;
      p = e;
    }
  }
  *out = std::strtod(std::string(start, p).c_str(), nullptr);
  return true;
}

void check_kind(const char* text) {
  double reading = 12345.0;
  REPLY_KIND kind = classify_reply(text, &reading);
  if (!*text) {
    if (kind != REPLY_BLANK) std::abort();
    return;
  }
  if (starts_nocase(text, "PICOTEST") || starts_nocase(text, "ARRAY")) {
    if (kind != REPLY_IDENTIFICATION) std::abort();
    return;
  }
  double expected = 0;
  bool number = reference_number(text, &expected) && std::isfinite(expected) && expected != REPLY_INVALID_READING;
  if (number) {
    if (kind != REPLY_READING || !(reading == expected)) std::abort();
  } else {
    if (kind != REPLY_INVALID || reading != REPLY_INVALID_READING) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // On the heap at its exact size, so that the address sanitizer sees any
  // write past the buffer.
  std::unique_ptr<REPLY_BUFFER> reply(new REPLY_BUFFER);
  reply_reset(reply.get());
  MODEL model;
  size_t at = 0;
  while (at < size) {
    uint8_t status_byte = data[at++];
    size_t length = 0;
    if (at + 2 <= size) {
      length = static_cast<size_t>(data[at] << 8 | data[at + 1]);
      at += 2;
    }
    if (length > size - at) length = size - at;
    // The piece as the port hands it: zero-terminated, on the heap at its
    // exact size.
    std::vector<char> bytes(data + at, data + at + length);
    at += length;
    bytes.push_back('\0');
    const char* piece = (status_byte & 0x80) && length == 0 ? nullptr : bytes.data();
    int status = (status_byte & 1) ? RX_TERMINATED : kOtherStatus[(status_byte >> 1) & 7];

    REPLY_STEP step = reply_add_piece(reply.get(), piece, status);
    REPLY_STEP expected = model_add(model, piece ? std::string(piece) : std::string(), status);
    if (step != expected) std::abort();
    if (reply->length != model.text.size() || reply->length >= REPLY_LIMIT) std::abort();
    if (std::memcmp(reply->text, model.text.c_str(), model.text.size() + 1) != 0) std::abort();
    if (reply->dropping != model.dropping) std::abort();

    if (step == REPLY_COMPLETE) {
      const char* text = reply_text(reply.get());
      size_t skipped = 0;
      while (skipped < model.text.size() && is_space(model.text[skipped])) ++skipped;
      if (text != reply->text + skipped) std::abort();
      check_kind(text);
      reply_clear(reply.get());
      model.text.clear();
    }
  }
  return 0;
}
