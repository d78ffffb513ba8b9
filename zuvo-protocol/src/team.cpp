// The two parsers of typed text for teams: permission modes (exact forms) and model tiers
// (lenient words).
#include <zuvo/protocol/team.hpp>

#include <cstdint>

namespace zuvo::protocol {

std::optional<TeamPermissionMode> parse_team_permission_mode(std::string_view text) {
    if (text == "plan")
        return TeamPermissionMode::plan;
    if (text == "bypass")
        return TeamPermissionMode::bypass;
    if (text == "acceptEdits" || text == "accept_edits" || text == "accept-edits")
        return TeamPermissionMode::accept_edits;
    return std::nullopt;
}

namespace {

// Code points with the Unicode White_Space property.
bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// The white-space character that starts `s`, as its length in bytes, or 0.
std::size_t leading_space(std::string_view s) {
    if (s.empty())
        return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return is_white_space(b0) ? 1 : 0;
    const std::size_t len = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 0;
    if (len == 0 || s.size() < len)
        return 0;
    std::uint32_t c = b0 & (0x7f >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xc0) != 0x80)
            return 0;
        c = (c << 6) | (b & 0x3f);
    }
    return is_white_space(c) ? len : 0;
}

// The white-space character that ends `s`, as its length in bytes, or 0.
std::size_t trailing_space(std::string_view s) {
    std::size_t start = s.size();
    // Step back over at most three continuation bytes to the lead byte.
    for (int n = 0; start > 0 && n < 4; ++n) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xc0) != 0x80)
            break;
    }
    const auto tail = s.substr(start);
    return leading_space(tail) == tail.size() ? tail.size() : 0;
}

} // namespace

std::optional<ModelTier> parse_model_tier(std::string_view text) {
    while (auto n = leading_space(text))
        text.remove_prefix(n);
    while (auto n = trailing_space(text))
        text.remove_suffix(n);
    if (text.empty())
        return std::nullopt;
    std::string word(text);
    for (auto& ch : word)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    struct Word {
        std::string_view text;
        ModelTier tier;
    };
    static constexpr Word words[] = {
        {"fast", ModelTier::fast},       {"cheap", ModelTier::fast},
        {"small", ModelTier::fast},      {"balanced", ModelTier::balanced},
        {"medium", ModelTier::balanced}, {"default", ModelTier::balanced},
        {"deep", ModelTier::deep},       {"max", ModelTier::deep},
        {"large", ModelTier::deep},      {"smart", ModelTier::deep},
    };
    for (const auto& w : words)
        if (w.text == word)
            return w.tier;
    return std::nullopt;
}

} // namespace zuvo::protocol
