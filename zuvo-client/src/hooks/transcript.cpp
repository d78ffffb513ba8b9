// Reading the hook payload and scanning the transcript.
#include "hooks/transcript.hpp"

#include "utf8.hpp"

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace zuvo::client::hooks {

namespace json = boost::json;

// Reads to end of file and parses the whole as one JSON document. Timeout, read error, excess
// size, bad UTF-8 and bad JSON all give an empty result. A success may be any JSON value, so
// callers must check for an object themselves.
std::optional<json::value> read_hook_payload(int fd, std::chrono::milliseconds limit) {
    // A terminal has no payload to deliver, and reading it would only wait for someone to type.
    if (::isatty(fd))
        return std::nullopt;
    // The hook runner closes the payload's pipe; one that stays open must not hold the agent.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    constexpr std::size_t max_payload = 16u << 20;
    std::string text;
    char buf[65536];
    for (;;) {
        // Recomputed each round, so interrupted calls and a slow writer share one deadline. Less
        // than a millisecond rounds down to 0 and gives up; a negative value must not reach
        // `poll`, which would then wait without limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        // Tested after appending, so the text may pass 16 MiB by up to one buffer before it is
        // refused; exactly 16 MiB is accepted.
        if (text.size() > max_payload)
            return std::nullopt;
    }
    if (!is_valid_utf8(text))
        return std::nullopt;
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    if (ec)
        return std::nullopt;
    return v;
}

namespace {

std::string_view trim(std::string_view s) {
    const auto ws = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

} // namespace

// A path that is absent, not a string or blank counts as no path.
std::optional<std::string> transcript_path_of(const std::optional<json::value>& payload) {
    if (!payload || !payload->is_object())
        return std::nullopt;
    const auto* p = payload->as_object().if_contains("transcript_path");
    if (!p || !p->is_string())
        return std::nullopt;
    auto t = trim(p->as_string());
    if (t.empty())
        return std::nullopt;
    return std::string(t);
}

// Gives the text of one transcript line, or nothing if the line is not a JSON object of type
// "assistant". Malformed lines are therefore skipped and do not stop the scan.
std::optional<std::string> assistant_text(std::string_view line) {
    if (!is_valid_utf8(line))
        return std::nullopt;
    boost::system::error_code ec;
    auto v = json::parse(line, ec);
    if (ec || !v.is_object())
        return std::nullopt;
    const auto& o = v.as_object();
    const auto* type = o.if_contains("type");
    if (!type || !type->is_string() || type->as_string() != "assistant")
        return std::nullopt;
    // The first element with a string `text` wins and later ones are not joined: content of
    // [{"id":1},{"text":"A"},{"text":"B"}] gives "A".
    if (const auto* m = o.if_contains("message"); m && m->is_object())
        if (const auto* content = m->as_object().if_contains("content");
            content && content->is_array())
            for (const auto& element : content->as_array())
                if (element.is_object())
                    if (const auto* text = element.as_object().if_contains("text");
                        text && text->is_string())
                        return std::string(text->as_string());
    // Reached also when `message` exists but its content holds no text.
    if (const auto* text = o.if_contains("text"); text && text->is_string())
        return std::string(text->as_string());
    return std::nullopt;
}

// Scans the file from start to end, keeping only the latest text and one partial line. Failure to
// open is the only error; a file without assistant text gives an empty optional.
util::Result<std::optional<std::string>>
extract_last_assistant_message(const std::filesystem::path& path, std::size_t max_line) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return util::Error::from_errno(errno).context(
            fmt::format("opening transcript {}", path.string()));
    std::optional<std::string> kept;
    std::string line;
    bool overlong = false; // the current line passed `max_line`: skipped to its end
    auto finish_line = [&] {
        if (!overlong) {
            std::string_view l = line;
            if (!l.empty() && l.back() == '\r')
                l.remove_suffix(1);
            // `kept` changes only when a line yields text, so lines of other types after the last
            // answer do not erase it.
            if (auto text = assistant_text(l))
                kept = std::move(*text);
        }
        line.clear();
        overlong = false;
    };
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) // the end, or a read error: the scan stops with what it has
            break;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const auto nl = chunk.find('\n');
            // Without a newline `nl` is npos and the piece is the whole rest of the chunk; the
            // line then continues in the next read.
            const auto piece = chunk.substr(0, nl);
            if (!overlong) {
                // Checked before appending, so `line` never exceeds `max_line`. With a limit of
                // 10, 8 bytes held and a piece of 3 make 11, and the line is dropped; a total of
                // exactly 10 is kept.
                if (line.size() + piece.size() > max_line) {
                    overlong = true;
                    line.clear();
                    line.shrink_to_fit();
                } else {
                    line.append(piece);
                }
            }
            if (nl == std::string_view::npos)
                break;
            finish_line();
            chunk.remove_prefix(nl + 1);
        }
    }
    // The last line may lack a newline and would otherwise be lost.
    if (!line.empty() || overlong)
        finish_line();
    ::close(fd);
    return kept;
}

} // namespace zuvo::client::hooks
