// The settings file's lines, read from and written to any stdio stream, so
// that the same code serves the file on disk and a text held in memory.
#pragma once
#include <cstdio>

#include "kvstore/kvstore.h"

// Puts every entry line of f into the store (mode as for load). False when
// the store refused an entry; the lines after it are not read.
template <class T>
bool settings_read(KVSTORE<T>* store, std::FILE* f, int mode);

// Writes every entry without KVF_NOSAVE as one line. False, after a level-4
// report, when the stream fails.
template <class T>
bool settings_write(KVSTORE<T>* store, std::FILE* f);
