// Fuzzes the strict base64 decoder: accepted text must be canonical, so encoding gives it back.
#include <zuvo/protocol/base64_bytes.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto bytes = zuvo::protocol::base64::decode(text);
    if (bytes && zuvo::protocol::base64::encode(*bytes) != text)
        __builtin_trap();
    if (!bytes && bytes.error().message.empty())
        __builtin_trap();
    return 0;
}
