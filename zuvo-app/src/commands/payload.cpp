/*
 * Works out how many bytes a base64 text stands for without decoding it, and refuses the text when
 * that exceeds a limit.
 */
#include "commands/payload.hpp"

#include <fmt/format.h>

namespace zuvo::app::commands {

std::uint64_t base64_decoded_length(std::string_view text) {
    const std::uint64_t n = text.size();
    // Eight characters ending in "==" give 6 - 2 = 4 bytes; six unpadded ones give 3 + 6 / 4 = 4.
    std::uint64_t out = n / 4 * 3 + (n % 4) * 3 / 4;
    if (n % 4 == 0)
        for (std::size_t i = 1; i <= 2 && i <= n && text[n - i] == '='; ++i)
            --out;
    return out;
}

util::Result<void> check_payload_size(std::string_view text, std::uint64_t limit,
                                      std::string_view what) {
    // A size equal to the limit passes.
    if (const auto size = base64_decoded_length(text); size > limit)
        return util::Error::msg(fmt::format("{} too large ({} bytes; max {})", what, size, limit));
    return {};
}

} // namespace zuvo::app::commands
