// Escaping of control characters in printed text.
#include <zuvo/util/terminal_text.hpp>

#include <fmt/format.h>

namespace zuvo::util {

namespace {

std::string escape(std::string_view text, bool keep_breaks) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && !(keep_breaks && (c == '\n' || c == '\t'))) || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

std::string printable(std::string_view text) {
    return escape(text, true);
}

std::string printable_line(std::string_view text) {
    return escape(text, false);
}

} // namespace zuvo::util
