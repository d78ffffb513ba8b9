// The tool's log sink: records on standard error, each message with its control characters
// (line breaks included) escaped, so daemon-sent text in a field can neither forge a record
// nor reach the terminal as an escape sequence.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <mutex>

namespace zuvo::client {

class EscapingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit EscapingSink(std::FILE* out) : out_(out) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    std::FILE* out_;
};

} // namespace zuvo::client
