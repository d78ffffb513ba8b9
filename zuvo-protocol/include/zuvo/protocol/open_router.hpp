// A node's OpenRouter settings: whether it holds an API key, and where the key comes from.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace zuvo::protocol {

enum class OpenRouterApiKeySource { config, environment };

template <> struct EnumTraits<OpenRouterApiKeySource> {
    static constexpr std::string_view name = "OpenRouterApiKeySource";
    static constexpr std::array<std::string_view, 2> names{"config", "environment"};
};

// The key itself never travels towards a client; only the flag and its source do.
struct OpenRouterSettings {
    bool api_key_set = false;
    std::optional<OpenRouterApiKeySource> api_key_source; // none when there is no key

    static constexpr RecordInfo record_info{"OpenRouterSettings"};
    static constexpr auto fields() {
        return FieldList{req("api_key_set", &OpenRouterSettings::api_key_set),
                         dflt("api_key_source", &OpenRouterSettings::api_key_source)};
    }
    friend bool operator==(const OpenRouterSettings&, const OpenRouterSettings&) = default;
};

} // namespace zuvo::protocol
