// Fuzzes the server-message reader: any text gives a message or an error text, never a crash.
#include <zuvo/protocol/messages.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = zuvo::protocol::from_str<zuvo::protocol::ServerMessage>(text);
    if (message) {
        auto debug = zuvo::protocol::debug_string(*message);
        if (debug.empty())
            __builtin_trap();
    } else if (message.error().message.empty()) {
        __builtin_trap();
    }
    return 0;
}
