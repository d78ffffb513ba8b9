// Compiles in the ZUVO_DEFAULT_UPDATE_BASE build setting (empty by default: no update site is
// trusted unless a build names one).
#include "update/source.hpp"

#ifndef ZUVO_DEFAULT_UPDATE_BASE
#define ZUVO_DEFAULT_UPDATE_BASE ""
#endif

namespace zuvo::client {

std::string_view default_update_base() {
    return ZUVO_DEFAULT_UPDATE_BASE;
}

} // namespace zuvo::client
