// Escaping of log messages before they are formatted.
#include "log_sink.hpp"

#include <zuvo/util/terminal_text.hpp>

namespace zuvo::client {

// Escapes the payload into a local string and formats a copy of the record that views it, so the
// string must outlive the format call; each record is written and flushed at once.
void EscapingSink::sink_it_(const spdlog::details::log_msg& msg) {
    const std::string payload =
        util::printable_line(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg safe = msg;
    safe.payload = spdlog::string_view_t(payload.data(), payload.size());
    spdlog::memory_buf_t formatted;
    formatter_->format(safe, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), out_);
    std::fflush(out_);
}

void EscapingSink::flush_() {
    std::fflush(out_);
}

} // namespace zuvo::client
