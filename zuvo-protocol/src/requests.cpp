// The request writer: the tag first, then each variant's fields through its field table.
#include <zuvo/protocol/requests.hpp>
#include <zuvo/protocol/utf8.hpp>

#include <algorithm>
#include <string>

namespace zuvo::protocol {

namespace {

template <class> struct variant_tags;
template <class... V> struct variant_tags<OneOf<V...>> {
    static constexpr std::array<std::string_view, sizeof...(V)> tags{V::tag...};
};

constexpr auto& tag_list = variant_tags<ClientMessageVariant>::tags;

static_assert(tag_list.size() == client_message_count);

// No two variants share a tag.
static_assert([] {
    auto sorted = tag_list;
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}());

} // namespace

const std::array<std::string_view, client_message_count> client_message_tags = tag_list;

Result<std::string> serialize(const ClientMessage& m) {
    std::string out;
    out.reserve(128);
    visit(
        [&](const auto& v) {
            using V = std::remove_cvref_t<decltype(v)>;
            out += "{\"type\":\"";
            out += V::tag;
            out += '"';
            Codec<V>::write_fields(out, v, false);
            out += '}';
        },
        m);
    // Keys, tags and escapes are ASCII, so a fault can only come from a string's own bytes.
    if (const auto at = find_invalid_utf8(out); at != std::string_view::npos)
        return ReadError{ReadErrorKind::invalid_utf8,
                         "the " + std::string(tag_list[m.index()]) +
                             " request holds text that is not valid UTF-8 (at byte " +
                             std::to_string(at) + " of its JSON text)"};
    return out;
}

std::string debug_string(const ClientMessage& m) {
    return visit(
        [](const auto& v) { return protocol::debug_string<std::remove_cvref_t<decltype(v)>>(v); },
        m);
}

} // namespace zuvo::protocol
