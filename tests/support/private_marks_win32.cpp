#include "private_marks.h"

// Marks are named semaphores of the Wine session the tests run in; no
// folder keeps them apart from a real driver's.
void use_private_mark_folder() {}
