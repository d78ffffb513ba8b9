// The request writer: the tag first, then each variant's fields through its field table.
#include <zuvo/protocol/requests.hpp>

namespace zuvo::protocol {

std::string serialize(const ClientMessage& m) {
    std::string out;
    out.reserve(128);
    std::visit(
        [&](const auto& v) {
            using V = std::remove_cvref_t<decltype(v)>;
            out += "{\"type\":\"";
            out += V::tag;
            out += '"';
            Codec<V>::write_fields(out, v, false);
            out += '}';
        },
        m);
    return out;
}

std::string debug_string(const ClientMessage& m) {
    return std::visit(
        [](const auto& v) { return protocol::debug_string<std::remove_cvref_t<decltype(v)>>(v); },
        m);
}

} // namespace zuvo::protocol
