#include "driver/reply.h"

#include <cmath>
#include <cstring>

#include "drivers/shared/comblock/comblock.h"
#include "kvstore/kvstore.h"
#include "support/text.h"

const double REPLY_INVALID_READING = -2147483647.0;

void reply_clear(REPLY_BUFFER* reply) {
  reply->length = 0;
  reply->text[0] = '\0';
}

void reply_reset(REPLY_BUFFER* reply) {
  reply_clear(reply);
  reply->dropping = false;
}

REPLY_STEP reply_add_piece(REPLY_BUFFER* reply, const char* piece, int status) {
  if (!piece || !*piece) return REPLY_WAITING;
  size_t piece_length = std::strlen(piece);
  if (reply->dropping || reply->length + piece_length >= REPLY_LIMIT) {
    reply_clear(reply);
    reply->dropping = status != RX_TERMINATED;
    return reply->dropping ? REPLY_WAITING : REPLY_DROPPED;
  }
  std::memcpy(reply->text + reply->length, piece, piece_length + 1);
  reply->length += piece_length;
  return status == RX_TERMINATED ? REPLY_COMPLETE : REPLY_WAITING;
}

const char* reply_text(const REPLY_BUFFER* reply) {
  const char* text = reply->text;
  while (text_is_space(*text)) ++text;
  return text;
}

REPLY_KIND classify_reply(const char* text, double* reading) {
  if (!*text) return REPLY_BLANK;
  if (text_starts_with_nocase(text, "PICOTEST") || text_starts_with_nocase(text, "ARRAY")) return REPLY_IDENTIFICATION;
  // Read as "%lf" would in the C locale: the host may have set one with a
  // decimal comma, which would cut every reading at its point.
  *reading = REPLY_INVALID_READING;
  scan_double(text, reading);
  // An overflowing exponent converts to infinity, but no counter measures
  // that.
  if (*reading == REPLY_INVALID_READING || !std::isfinite(*reading)) {
    *reading = REPLY_INVALID_READING;
    return REPLY_INVALID;
  }
  return REPLY_READING;
}
