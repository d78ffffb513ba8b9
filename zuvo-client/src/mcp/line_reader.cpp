// Line splitting with a bounded line, and the Unicode white-space trim.
#include "mcp/line_reader.hpp"

#include <cerrno>
#include <cstdint>
#include <utility>

namespace zuvo::client::mcp {

namespace {

// Cuts a byte stream into lines while gathering no more than the limit of any one line, and trims
// Unicode white space. next takes chunks from buffer_, calls fill once pos_ has reached len_, and
// gathers the pieces in line_. A line over the limit sets dropping_: its bytes are skipped up to
// the newline, and one too_long event stands for it. fill keeps the end or the failure in final_,
// which later calls repeat. A returned text views line_, so the next call invalidates it.
constexpr std::size_t buffer_size = 8192;

} // namespace

LineReader::LineReader(ReadFn read, std::size_t max_line)
    : read_(std::move(read)), max_line_(max_line), buffer_(buffer_size, '\0') {}

// Overwrites buffer_ from its start, so it may be called only when every buffered byte has been
// taken.
bool LineReader::fill() {
    for (;;) {
        const std::ptrdiff_t n = read_(buffer_.data(), buffer_.size());
        if (n > 0) {
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
            return true;
        }
        // A read interrupted by a signal is not the end of the input, so it is tried again.
        if (n == -EINTR)
            continue;
        done_ = true;
        final_ = n == 0 ? LineEvent{LineEvent::Kind::end, {}, 0}
                        : LineEvent{LineEvent::Kind::error, {}, static_cast<int>(-n)};
        return false;
    }
}

LineEvent LineReader::next() {
    line_.clear();
    if (done_)
        return final_;
    bool any = false; // the current line has at least one byte
    for (;;) {
        if (pos_ == len_ && !fill()) {
            // The input ended: a last line without newline still counts when it holds a byte.
            if (!any || final_.kind == LineEvent::Kind::error)
                return final_;
            // The unfinished last line was over the limit. It is reported first; the next call
            // finds done_ set and returns final_.
            if (dropping_) {
                dropping_ = false;
                return {LineEvent::Kind::too_long, {}, 0};
            }
            // There is no newline here, so a carriage return at the end stays in the text.
            return {LineEvent::Kind::line, line_, 0};
        }
        const std::string_view chunk(buffer_.data() + pos_, len_ - pos_);
        const std::size_t nl = chunk.find('\n');
        const std::string_view part = chunk.substr(0, nl);
        // For "ab\ncd", nl is 2, part is "ab" and pos_ moves on by 3, past the newline. Without a
        // newline, substr has taken the whole chunk and pos_ reaches len_, which makes the next
        // turn call fill.
        pos_ += nl == std::string_view::npos ? chunk.size() : nl + 1;
        any = any || !part.empty() || nl != std::string_view::npos;
        if (!dropping_) {
            // Tested before appending, so line_ never exceeds the limit: with a limit of 10, 8
            // bytes held and 3 arriving make 11, and the line is dropped. The newline does not
            // count, but a carriage return before it does.
            if (line_.size() + part.size() > max_line_) {
                dropping_ = true;
                line_.clear();
                // clear keeps the capacity, which may be close to the limit; this asks for that
                // memory to be released.
                line_.shrink_to_fit();
            } else {
                line_.append(part);
            }
        }
        if (nl == std::string_view::npos)
            continue;
        if (dropping_) {
            dropping_ = false;
            return {LineEvent::Kind::too_long, {}, 0};
        }
        std::string_view text = line_;
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        return {LineEvent::Kind::line, text, 0};
    }
}

namespace {

// Code points with the Unicode White_Space property.
bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// Joins the payload bits of one sequence: E3 80 80 gives 0x3000. Nothing is checked here, so the
// caller must make sure that i + len lies within s.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
    switch (len) {
    case 1:
        return b(0);
    case 2:
        return (std::uint32_t(b(0) & 0x1f) << 6) | (b(1) & 0x3f);
    case 3:
        return (std::uint32_t(b(0) & 0x0f) << 12) | (std::uint32_t(b(1) & 0x3f) << 6) |
               (b(2) & 0x3f);
    default:
        return (std::uint32_t(b(0) & 0x07) << 18) | (std::uint32_t(b(1) & 0x3f) << 12) |
               (std::uint32_t(b(2) & 0x3f) << 6) | (b(3) & 0x3f);
    }
}

// Expects a lead byte of valid UTF-8; a continuation byte (80 to BF) would come out as length 2.
std::size_t sequence_length(std::uint8_t lead) {
    return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
}

} // namespace

std::string_view trim_unicode_space(std::string_view text) {
    // Leading: decode forward.
    while (!text.empty()) {
        const std::size_t len = sequence_length(static_cast<std::uint8_t>(text[0]));
        // The length is tested first so that decode_at does not read past the end of a sequence
        // that is cut short.
        if (len > text.size() || !is_white_space(decode_at(text, 0, len)))
            break;
        text.remove_prefix(len);
    }
    // Trailing: step back over continuation bytes to the lead byte.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xc0) == 0x80)
            --start;
        const std::size_t len = text.size() - start;
        // The bytes stepped over must match the length the lead byte announces, or trimming stops.
        // For "a" followed by E2 80 A9, start rests on E2, len is 3, and U+2029 is removed.
        if (len != sequence_length(static_cast<std::uint8_t>(text[start])) ||
            !is_white_space(decode_at(text, start, len)))
            break;
        text.remove_suffix(len);
    }
    return text;
}

} // namespace zuvo::client::mcp
