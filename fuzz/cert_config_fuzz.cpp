// Fuzzes the certificate command's rewriting of the daemon's config.toml. The rewrite works on
// lines, so it is held to documents of one statement per line (no value spread over lines) that
// name `tls_cert` and `tls_key`, where at all, by a plain top-level line (a quoted or dotted key
// or a table of that name is not recognised, by design); a byte-order mark may come first. For
// those, the rewritten file still parses, holds each key once with its new path, and keeps every
// other setting as it was.
#include "install/cert.hpp"

#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::string cert = "/home/u/.config/zuvo/certs/box.tail1.ts.net.crt";
const std::string key = R"(C:\zuvo\"certs"\box.key)";

std::optional<toml::table> parse(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

// Whether the rewrite is meant for this document (see above).
bool line_shaped(std::string_view text, const toml::table& doc) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    bool header_seen = false;
    bool plain[2] = {false, false};
    const std::string_view keys[2] = {"tls_cert", "tls_key"};
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        auto alone = parse(line);
        if (!alone)
            return false;
        const auto t = trim(line);
        if (!t.empty() && t.front() == '[')
            header_seen = true;
        for (int i = 0; i < 2; ++i)
            if (!header_seen && alone->contains(keys[i]) &&
                trim(line.substr(0, line.find('='))) == keys[i])
                plain[i] = true;
    }
    for (int i = 0; i < 2; ++i)
        if (doc.contains(keys[i]) && !plain[i])
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto before = parse(text);
    if (!before || !line_shaped(text, *before))
        return 0;
    const std::string out =
        zuvo::client::cert::upsert_top_level_keys(text, {{"tls_cert", cert}, {"tls_key", key}});
    auto after = parse(out);
    if (!after)
        __builtin_trap();
    if (after->get("tls_cert") == nullptr || after->get("tls_cert")->value<std::string>() != cert ||
        after->get("tls_key") == nullptr || after->get("tls_key")->value<std::string>() != key)
        __builtin_trap();
    before->erase("tls_cert");
    before->erase("tls_key");
    after->erase("tls_cert");
    after->erase("tls_key");
    if (*before != *after)
        __builtin_trap();
    return 0;
}
