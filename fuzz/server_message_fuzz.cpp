// Fuzzes the server-message reader: any text gives a message or an error text, never a crash,
// and the same outcome whether a message's list of texts is made while parsing or read from
// the tree.
#include <zuvo/protocol/messages.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = zuvo::protocol::from_str<zuvo::protocol::ServerMessage>(text);
    auto buffered = zuvo::protocol::detail::read_server_message(text, false);
    if (message.has_value() != buffered.has_value())
        __builtin_trap();
    if (message) {
        if (!(*message == *buffered))
            __builtin_trap();
        auto debug = zuvo::protocol::debug_string(*message);
        if (debug.empty())
            __builtin_trap();
    } else if (message.error().message.empty() || !(message.error() == buffered.error())) {
        __builtin_trap();
    }
    return 0;
}
