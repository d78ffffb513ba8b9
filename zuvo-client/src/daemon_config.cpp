// The daemon configuration file as the tool reads it: the token fallback and the update settings.
#include "daemon_config.hpp"

namespace zuvo::client {

namespace fs = std::filesystem;

namespace {

// Matching is exact and case-sensitive. An unknown name gives none, just as a value of the wrong
// shape does; read_field reports both as a failure, so a misspelt channel voids the whole `update`
// value.
std::optional<UpdateChannel> read_channel(const toml::node &node) {
    auto by_name = [](std::string_view name) -> std::optional<UpdateChannel> {
        if (name == "semi-stable") {
            return UpdateChannel::semi_stable;
        }
        if (name == "unstable") {
            return UpdateChannel::unstable;
        }
        return std::nullopt;
    };
    if (const auto *text = node.as_string()) {
        return by_name(text->get());
    }
    // Also the one-key table form of an enumeration: `channel = { unstable = {} }`.
    if (const auto *table = node.as_table(); table && table->size() == 1) {
        // The size test above means this loop has one pass; it is only a way to reach the sole
        // entry. `{ unstable = {} }` passes "unstable" to by_name, while `{ unstable = 1 }` has a
        // body that is not empty and falls through to none.
        for (const auto &[key, value] : *table) {
            const bool empty_body = (value.is_table() && value.as_table()->empty()) ||
                                    (value.is_array() && value.as_array()->empty());
            if (empty_body) {
                return by_name(key.str());
            }
        }
    }
    return std::nullopt;
}

// Reads one field into `out`; false when the value has the wrong type.
bool read_field(std::size_t index, const toml::node &node, UpdateSettings &out) {
    // The index is a position in update_keys, so each case must stay in step with that array; a
    // key moved there alone would be stored in another field.
    switch (index) {
    case 0:
        if (!node.is_string()) {
            return false;
        }
        out.manifest_url = node.as_string()->get();
        return true;
    case 1:
        if (auto channel = read_channel(node)) {
            out.channel = *channel;
            return true;
        }
        return false;
    case 2:
        if (!node.is_string()) {
            return false;
        }
        out.token = node.as_string()->get();
        return true;
    case 3:
        if (!node.is_boolean()) {
            return false;
        }
        out.auto_check = node.as_boolean()->get();
        return true;
    case 4:
        // The sign is tested before the cast because -1 would turn into 18446744073709551615
        // seconds. Zero is accepted.
        if (!node.is_integer() || node.as_integer()->get() < 0) {
            return false;
        }
        out.interval_secs = static_cast<std::uint64_t>(node.as_integer()->get());
        return true;
    default:
        return false;
    }
}

// The order carries meaning twice: it picks the case in read_field, and it fixes what each
// position means in the array form. Reordering would change how existing array-form files are
// read, so new keys belong at the end.
constexpr std::string_view update_keys[] = {"manifest_url", "channel", "token", "auto_check",
                                            "interval_secs"};

} // namespace

util::Result<fs::path> daemon_config_path(const Environment &env) {
    auto dir = user_config_dir(env);
    if (!dir) {
        return dir.error();
    }
    // Only the path is formed; whether the file exists first matters when load_daemon_config reads
    // it.
    return *dir / "config.toml";
}

util::Result<toml::table> load_daemon_config(const fs::path &path) {
    auto text = read_text_file(path);
    if (!text) {
        return text.error();
    }
    return parse_toml(*text, path);
}

std::optional<std::string> daemon_config_token(const toml::table &config) {
    if (const auto *token = config.get_as<std::string>("token")) {
        return token->get();
    }
    return std::nullopt;
}

std::optional<UpdateSettings> daemon_update_settings(const toml::table &config) {
    const toml::node *update = config.get("update");
    if (update == nullptr) {
        return std::nullopt;
    }
    UpdateSettings out;
    if (const auto *table = update->as_table()) {
        for (std::size_t i = 0; i < std::size(update_keys); ++i) {
            const toml::node *value = table->get(update_keys[i]);
            // An absent key keeps the default from UpdateSettings; only a key that is present and
            // does not fit rejects the table. Keys outside update_keys are not looked at.
            if (value != nullptr && !read_field(i, *value, out)) {
                return std::nullopt;
            }
        }
        return out;
    }
    // The array form: values in key order, missing trailing values taking their defaults.
    if (const auto *array = update->as_array(); array && array->size() <= std::size(update_keys)) {
        // Two values, for example, set manifest_url and channel and leave the other three fields
        // at their defaults. An empty array yields all defaults, and one of six values has already
        // failed the size test.
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (!read_field(i, *array->get(i), out)) {
                return std::nullopt;
            }
        }
        return out;
    }
    // Reached when `update` is a plain value such as a string or number, or an array with too many
    // values.
    return std::nullopt;
}

} // namespace zuvo::client
