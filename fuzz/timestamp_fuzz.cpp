// Fuzzes the RFC 3339 reader: an accepted text reads back the same from the written form.
#include <zuvo/protocol/timestamp.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto ts = zuvo::protocol::parse_rfc3339(text);
    if (ts) {
        if (ts->nanos > 999'999'999)
            __builtin_trap();
        auto again = zuvo::protocol::parse_rfc3339(zuvo::protocol::format_rfc3339(*ts));
        if (!again || *again != *ts)
            __builtin_trap();
    } else if (ts.error().message.empty()) {
        __builtin_trap();
    }
    return 0;
}
