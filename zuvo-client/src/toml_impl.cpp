// The one compiled copy of the TOML reader's implementation.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
