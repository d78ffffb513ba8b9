// Throwing from a reading result, for callers that chose exceptions.
#include <zuvo/protocol/error.hpp>

#include <stdexcept>

namespace zuvo::protocol {

void throw_exception_from_error(const ReadError& e, const boost::source_location&) {
    throw std::runtime_error(e.message);
}

} // namespace zuvo::protocol
