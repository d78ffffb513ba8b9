// Address texts and candidates of a connect command.
#include "ws/address.hpp"

#include <zuvo/ws/address.hpp>

#include <boost/asio/ip/address.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace zuvo::app::ws {

namespace {

bool iequals_prefix(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    // The cast keeps bytes of 0x80 and above from reaching tolower as negative values, which is
    // undefined behaviour.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool iequals_suffix(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && iequals_prefix(s.substr(s.size() - suffix.size()), suffix);
}

// Decodes one UTF-8 code point at `i`; returns its length (1 for a stray byte).
std::size_t code_point(std::string_view s, std::size_t i, char32_t& cp) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 110 means two bytes, 1110 three, 11110 four.
    // Anything else, a lone continuation byte included, counts as one.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken as a single byte, so the loop below stays
    // inside `s` and callers never advance past its end.
    if (i + n > s.size())
        n = 1;
    // The mask keeps the payload bits of the lead byte. For C2 A0, n is 2 and the mask 0x1F,
    // leaving 2; the next byte adds 0x20, which gives U+00A0.
    cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return n;
}

// The range stops at U+200A, so the zero width space U+200B is not trimmed.
bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}


void strip_trailing_slashes(std::string_view& s) {
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
}

} // namespace

// The result is a view into the caller's text and is valid only as long as that text. A text of
// nothing but white space gives an empty view.
std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp;
        const auto n = code_point(s, begin, cp);
        if (!unicode_space(cp))
            break;
        begin += n;
    }
    // Decoding works only forwards from a lead byte, so the end is found by remembering where the
    // last non-space ended. For "a b " it moves to 1, then to 3, and the final space leaves it
    // there.
    std::size_t last_end = begin;
    for (std::size_t i = begin; i < s.size();) {
        char32_t cp;
        i += code_point(s, i, cp);
        if (!unicode_space(cp))
            last_end = i;
    }
    return s.substr(begin, last_end - begin);
}

std::optional<std::pair<std::string, std::uint16_t>> parse_host_port(std::string_view text) {
    text = trim_unicode(text);
    // At most one scheme is removed, and it is not reported: whether to use TLS is the caller's
    // decision.
    for (std::string_view prefix : {"ws://", "wss://", "http://", "https://"}) {
        if (iequals_prefix(text, prefix)) {
            text.remove_prefix(prefix.size());
            break;
        }
    }
    strip_trailing_slashes(text);
    if (iequals_suffix(text, "/ws"))
        text.remove_suffix(3);
    // Removing "/ws" can expose further slashes, as in "h//ws".
    strip_trailing_slashes(text);
    return zuvo::ws::split_host_port(text, default_daemon_port);
}

bool is_valid_url_host(std::string_view host) {
    if (host.empty() || host.size() > 253)
        return false;
    if (host.front() == '[') {
        // Three characters are the least that leave something between the brackets; "[]" is
        // refused here.
        if (host.size() < 3 || host.back() != ']')
            return false;
        boost::system::error_code ec;
        const auto a =
            boost::asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
        // A zone index ("%eth0") would need escaping in a URL; it is refused.
        return !ec && a.scope_id() == 0;
    }
    // Names and dotted IPv4 addresses share one alphabet; nothing that could end the
    // authority part of the URL or add credentials (/, ?, #, @, :, spaces) passes.
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

// Each kind is counted on its own. With three addresses and a preferred count of 2, only the third
// is deferred; a count of 0 defers them all, and one beyond the list defers none.
std::vector<Candidate> build_candidates(const std::vector<std::string>& addresses,
                                        const std::optional<std::vector<PeerNodeArg>>& peers,
                                        std::optional<std::uint32_t> preferred_address_count,
                                        std::optional<std::uint32_t> preferred_peer_count) {
    static const std::vector<PeerNodeArg> none;
    const auto& peer_list = peers ? *peers : none;
    // Without a count the limit is the list's own size, which no index reaches, so nothing is
    // deferred.
    const std::size_t address_pref = preferred_address_count.value_or(addresses.size());
    const std::size_t peer_pref = preferred_peer_count.value_or(peer_list.size());
    std::vector<Candidate> out;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        out.emplace_back(AddressCandidate{addresses[i], i >= address_pref});
    for (std::size_t j = 0; j < peer_list.size(); ++j)
        out.emplace_back(PeerCandidate{peer_list[j], j >= peer_pref});
    return out;
}

std::optional<std::string> candidate_key(const Candidate& c) {
    if (auto* a = std::get_if<AddressCandidate>(&c)) {
        auto hp = parse_host_port(a->address);
        if (!hp)
            return std::nullopt;
        return fmt::format("{}:{}", hp->first, hp->second);
    }
    return peer_label(std::get<PeerCandidate>(c).node.id);
}

// The prefix must stay the one that `relay_url_for_label` and `connect_side_channel` take off
// again.
std::string peer_label(std::string_view node_id) {
    return fmt::format("peer:{}", node_id);
}

std::optional<std::string> relay_url_for_label(std::string_view label,
                                               const std::vector<Candidate>& candidates) {
    std::string_view id;
    if (label.starts_with("peer:"))
        id = label.substr(5);
    else if (label.starts_with("tunnel:"))
        id = label.substr(7);
    else
        return std::nullopt;
    if (id.empty())
        return std::nullopt;
    for (const auto& c : candidates) {
        auto* p = std::get_if<PeerCandidate>(&c);
        // A matching peer without a relay does not end the search; a later entry with the same id
        // may still supply one.
        if (p && p->node.id == id && p->node.relay_url)
            return *p->node.relay_url;
    }
    return std::nullopt;
}

} // namespace zuvo::app::ws
