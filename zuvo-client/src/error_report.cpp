// Renders a failure chain: one cause is indented by four spaces, several are numbered from 0
// with the number right-aligned in five columns; continuation lines keep the indentation.
#include "error_report.hpp"

#include <fmt/format.h>

namespace zuvo::client {

namespace {
void write_indented(std::ostream &out, const std::string &text, std::size_t indent) {
    std::string pad(indent, ' ');
    for (char c : text) {
        out << c;
        if (c == '\n')
            out << pad;
    }
}
} // namespace

void print_failure(std::ostream &out, const Failure &failure) {
    out << "Error: " << failure.message;
    if (!failure.causes.empty()) {
        out << "\n\nCaused by:";
        if (failure.causes.size() == 1) {
            out << "\n    ";
            write_indented(out, failure.causes.front(), 4);
        } else {
            for (std::size_t i = 0; i < failure.causes.size(); ++i) {
                out << fmt::format("\n{:>5}: ", i);
                write_indented(out, failure.causes[i], 7);
            }
        }
    }
    out << "\n";
}

} // namespace zuvo::client
