// A failure with a chain of causes, and its rendering on standard error ("Error: ..." with
// "Caused by:" lines). Kept small until the shared error type of the utility library is used.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zuvo::client {

struct Failure {
    std::string message;             // the outermost message
    std::vector<std::string> causes; // from the outermost cause inwards
};

// Writes the failure as the tool reports it before exiting with status 1.
void print_failure(std::ostream &out, const Failure &failure);

} // namespace zuvo::client
