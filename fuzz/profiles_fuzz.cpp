// Fuzzes the reader of the app's profiles file: whatever profiles it takes from a file, writing
// them (pretty or compact) and reading that again gives the same profiles.
#include "local/profiles.hpp"

#include <zuvo/util/env_compat.hpp>

#include <boost/json/parse.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// The profiles a file of this text holds, as the loader takes them; none when the loader would
// move the file aside.
std::optional<std::vector<zuvo::app::ConnectionProfile>> read(std::string_view text) {
    if (!zuvo::util::env_compat::is_utf8(text))
        return std::nullopt;
    boost::system::error_code ec;
    auto doc = boost::json::parse(text, ec);
    if (ec || !doc.is_array())
        return std::nullopt;
    std::vector<zuvo::app::ConnectionProfile> out;
    for (const auto& e : doc.get_array())
        if (auto p = zuvo::app::migrate_profile(e))
            out.push_back(std::move(*p));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto first = read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!first)
        return 0;
    const auto& expected = *first;
    for (const auto& written :
         {zuvo::app::profiles_pretty_json(*first), zuvo::app::profiles_compact_json(*first)}) {
        auto again = read(written);
        if (!again || *again != expected)
            __builtin_trap();
    }
    return 0;
}
