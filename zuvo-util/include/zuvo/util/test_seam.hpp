// Marks a function that only tests call (a setter of a seam): it links into the test programs,
// which take the libraries statically, but is never exported from a shipped program's dynamic
// symbol table.
#pragma once

#define ZUVO_TEST_SEAM __attribute__((visibility("hidden")))
