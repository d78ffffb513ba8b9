// The input side of the MCP servers: standard input split into lines, with a bound on how
// much of one line is ever held, and the Unicode white-space trim applied to each line.
// Free of the rest of the tool, so that the fuzz target can build it alone.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zuvo::client::mcp {

// Lines longer than this are refused without being gathered.
inline constexpr std::size_t max_line_bytes = std::size_t{16} * 1024 * 1024;

// Reads up to `size` bytes into `buffer`: the count read, 0 at the end of input, or a
// negative errno value.
using ReadFn = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

struct LineEvent {
    enum class Kind {
        line,     // `text` holds the line, without its newline and a carriage return before it
        too_long, // a line longer than the limit went by; its bytes were dropped
        end,      // the input ended
        error,    // reading failed with `error` (an errno value)
    };
    Kind kind = Kind::end;
    std::string_view text; // valid until the next call of `next`
    int error = 0;
};

class LineReader {
public:
    explicit LineReader(ReadFn read, std::size_t max_line = max_line_bytes);

    // The next line, or how the input ended. After `end` or `error` every call repeats it.
    LineEvent next();

private:
    bool fill(); // false at the end of input or on a read failure (kept in done_)

    ReadFn read_;
    std::size_t max_line_;
    std::string buffer_;   // bytes read but not yet taken, from pos_ to len_
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::string line_;     // the line being gathered
    bool dropping_ = false; // the current line is over the limit: its bytes are skipped
    bool done_ = false;
    LineEvent final_;
};

// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

} // namespace zuvo::client::mcp
