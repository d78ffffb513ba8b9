// The error chain and its renderings.
#include <zuvo/util/error.hpp>

#include <zuvo/protocol/error.hpp>

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

namespace zuvo::util {

// Starts with one empty line, so that msg has an element to fill and causes has an outermost line
// to drop.
Error::Error() {
    lines_.emplace_back();
}

Error Error::msg(std::string message) {
    Error e;
    e.lines_.back() = std::move(message);
    return e;
}

Error::Error(const protocol::ReadError &e) {
    lines_.push_back(e.message);
}

Error Error::system(std::error_code ec) {
    // The operating system's error numbers are shown beside their text.
    if (ec && (ec.category() == std::system_category() || ec.category() == std::generic_category()))
        return msg(fmt::format("{} (os error {})", ec.message(), ec.value()));
    // Codes of other categories, and codes meaning success, show their text alone, since their
    // values are not operating system error numbers.
    return msg(ec.message());
}

Error Error::from_errno(int err) {
    return system(std::error_code(err, std::system_category()));
}

// Lines are stored innermost first, so adding an outer context is a plain append; the readers
// below walk the list backwards.
Error Error::context(std::string outer) && {
    lines_.push_back(std::move(outer));
    return std::move(*this);
}

Error Error::context(std::string outer) const & {
    Error copy = *this;
    // std::move selects the rvalue overload above; without it this function would call itself
    // without end.
    return std::move(copy).context(std::move(outer));
}

std::vector<std::string> Error::chain() const {
    return {lines_.rbegin(), lines_.rend()};
}

std::vector<std::string> Error::causes() const {
    auto lines = chain();
    lines.erase(lines.begin());
    return lines;
}

// Outermost first: msg("a").context("b") gives "b: a".
std::string Error::joined() const {
    std::string out;
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
        if (it != lines_.rbegin())
            out += ": ";
        out += *it;
    }
    return out;
}

namespace {

// Appends `text`, putting `indent` before every line after the first.
void append_indented(std::string &out, std::string_view text, std::string_view indent) {
    std::size_t start = 0;
    while (true) {
        auto nl = text.find('\n', start);
        // On the last line nl is npos, and a substr count of npos takes the rest of the text.
        out.append(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
        if (nl == std::string_view::npos)
            break;
        out += '\n';
        out.append(indent);
        start = nl + 1;
    }
}

} // namespace

std::string Error::report() const {
    std::string out = "Error: " + message();
    // Relies on lines_ holding at least one entry, as the subtraction would wrap on an empty list.
    const std::size_t causes = lines_.size() - 1;
    if (causes > 0) {
        out += "\n\nCaused by:";
        for (std::size_t i = 0; i < causes; ++i) {
            // Counts down from the line just inside the outermost one. With three lines causes is
            // 2, so i = 0 reads lines_[1] and i = 1 reads the root cause in lines_[0].
            const std::string &cause = lines_[causes - 1 - i];
            out += '\n';
            if (causes == 1) {
                out += "    ";
                append_indented(out, cause, "    ");
            } else {
                // Five columns of number plus ": " make seven, which is the width of the indent
                // passed below, so continuation lines align with the text.
                out += fmt::format("{:>5}: ", i);
                append_indented(out, cause, "       ");
            }
        }
    }
    out += '\n';
    return out;
}

// The hook Boost.System calls when value() is used on a result holding an Error; the whole chain
// goes into the exception text.
void throw_exception_from_error(const Error &e, const boost::source_location &) {
    throw std::runtime_error(e.joined());
}

} // namespace zuvo::util
