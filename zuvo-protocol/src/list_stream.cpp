#include <zuvo/protocol/list_stream.hpp>

#include <algorithm>

namespace zuvo::protocol::detail {

namespace {

// An element nested this deep is left to the full reader, which counts depth from the top of
// the message (the object and the list are two levels above the element).
constexpr std::size_t max_element_depth = ParseOptions{}.max_depth - 4;

class Scanner {
public:
    explicit Scanner(std::string_view t) : t_(t) {}

    std::size_t at() const { return i_; }
    bool done() const { return i_ >= t_.size(); }
    bool peek(char c) const { return i_ < t_.size() && t_[i_] == c; }
    bool take(char c) {
        if (!peek(c))
            return false;
        ++i_;
        return true;
    }
    void space() {
        while (i_ < t_.size() &&
               (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r'))
            ++i_;
    }

    // A string starting at the current '"'; `escaped` tells whether it holds a backslash.
    bool string(bool& escaped) {
        if (!take('"'))
            return false;
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c == '\\') {
                escaped = true;
                i_ += 2;
                continue;
            }
            ++i_;
        }
        return false;
    }

    // Skips one value: strings and brackets are followed, the rest is left to the element's own
    // parse. False when the value ends the text or nests too deep.
    bool value() {
        if (done())
            return false;
        const char c = t_[i_];
        bool escaped = false;
        if (c == '"')
            return string(escaped);
        if (c != '{' && c != '[') {
            const std::size_t begin = i_;
            while (i_ < t_.size() && !is_delimiter(t_[i_]))
                ++i_;
            return i_ > begin;
        }
        std::size_t depth = 0;
        do {
            if (done())
                return false;
            const char d = t_[i_];
            if (d == '"') {
                if (!string(escaped))
                    return false;
                continue;
            }
            if (d == '{' || d == '[') {
                if (++depth > max_element_depth)
                    return false;
            } else if (d == '}' || d == ']') {
                --depth;
            }
            ++i_;
        } while (depth > 0);
        return true;
    }

private:
    static bool is_delimiter(char c) {
        return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' ||
               c == '\r';
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

} // namespace

bool scan_list(std::string_view text, std::string_view key, ListScan& out) {
    // Offsets are kept in 32 bits, as in the parse tree.
    if (text.size() >= UINT32_MAX)
        return false;
    Scanner s(text);
    bool found = false;
    s.space();
    if (!s.take('{'))
        return false;
    s.space();
    for (;;) {
        const std::size_t key_begin = s.at() + 1;
        bool escaped = false;
        if (!s.string(escaped) || escaped)
            return false;
        const std::string_view name = text.substr(key_begin, s.at() - 1 - key_begin);
        s.space();
        if (!s.take(':'))
            return false;
        s.space();
        if (name == key) {
            if (found || !s.peek('['))
                return false;
            found = true;
            out.list_begin = s.at();
            out.elements.clear();
            s.take('[');
            s.space();
            if (!s.take(']')) {
                for (;;) {
                    const std::size_t begin = s.at();
                    if (!s.value())
                        return false;
                    out.elements.emplace_back(static_cast<std::uint32_t>(begin),
                                              static_cast<std::uint32_t>(s.at()));
                    s.space();
                    if (s.take(']'))
                        break;
                    if (!s.take(','))
                        return false;
                    s.space();
                }
            }
            out.list_end = s.at();
        } else if (!s.value()) {
            return false;
        }
        s.space();
        if (s.take('}'))
            break;
        if (!s.take(','))
            return false;
        s.space();
    }
    s.space();
    return found && s.done();
}

std::string without_list(std::string_view text, const ListScan& scan) {
    std::string out;
    out.reserve(text.size() - (scan.list_end - scan.list_begin) + 2);
    out.append(text.substr(0, scan.list_begin));
    out.append("[]");
    out.append(text.substr(scan.list_end));
    return out;
}

} // namespace zuvo::protocol::detail
