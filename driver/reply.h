// One counter reply, gathered from the pieces the port hands over, and what
// it turns out to be. The acquisition thread's read loop is made of these
// steps; they stand apart so that any byte sequence can be put through them
// without a counter.
#pragma once
#include <cstddef>

enum {
  REPLY_BUFFER_SIZE = 1024,
  // A reply that would make the gathered text this long is dropped.
  REPLY_LIMIT = 1023,
};

struct REPLY_BUFFER {
  char text[REPLY_BUFFER_SIZE];
  size_t length;
  // An over-long reply is dropped whole: its later pieces up to the line
  // end must not pass for a reply of their own.
  bool dropping;
};

enum REPLY_STEP {
  REPLY_WAITING,   // no complete reply yet
  REPLY_DROPPED,   // an over-long reply has ended and was dropped whole
  REPLY_COMPLETE,  // the buffer holds one complete reply
};

// Empties the buffer; a reply being dropped goes on being dropped.
void reply_clear(REPLY_BUFFER* reply);
void reply_reset(REPLY_BUFFER* reply);

// Adds one piece as receive answered it (null or empty: nothing arrived),
// with the receive status; RX_TERMINATED marks the reply's end.
REPLY_STEP reply_add_piece(REPLY_BUFFER* reply, const char* piece, int status);

// The complete reply from its first character that is not white space.
const char* reply_text(const REPLY_BUFFER* reply);

enum REPLY_KIND {
  REPLY_BLANK,           // nothing but white space
  REPLY_IDENTIFICATION,  // begins PICOTEST or ARRAY, in any letter case
  REPLY_READING,         // a number; *reading holds it
  REPLY_INVALID,         // neither
};

// "%lf" leaves the reading alone when the reply holds no number, so this
// value marks a reply that did not convert.
extern const double REPLY_INVALID_READING;

// What a reply text is. *reading is set for every text that is not blank
// or an identification: the number, or REPLY_INVALID_READING.
REPLY_KIND classify_reply(const char* text, double* reading);
