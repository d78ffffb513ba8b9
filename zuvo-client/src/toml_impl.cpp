// The one compiled copy of the TOML reader's implementation.
#define TOML_IMPLEMENTATION
#include "toml_chars.hpp"

#include <toml++/toml.h>
