// Throwing from an error result, for callers that chose exceptions.
#include "error_chain.hpp"

#include <stdexcept>

namespace zuvo::client {

void throw_exception_from_error(const ChainError &e, const boost::source_location &) {
    throw std::runtime_error(e.message);
}

} // namespace zuvo::client
