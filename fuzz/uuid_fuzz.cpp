// Fuzzes the UUID reader: an accepted text reads back the same from its canonical form.
#include <zuvo/protocol/uuid.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto id = zuvo::protocol::parse_uuid(text);
    if (id) {
        auto again = zuvo::protocol::parse_uuid(id->to_string());
        if (!again || *again != *id)
            __builtin_trap();
    } else if (id.error().message.empty()) {
        __builtin_trap();
    }
    return 0;
}
