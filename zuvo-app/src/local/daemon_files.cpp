/*
 * Reads the daemon's TOML configuration into plain structs, reads the JSON summary an installer
 * prints, and edits configuration text in place. The readers parse the whole text first and then
 * take known keys one by one, each checked for its type, with the first error ending the read.
 * Edits work on lines instead: the parser only tells where a key or section lies, and just those
 * lines change, so comments and layout elsewhere survive. Nothing is kept between calls, and no
 * file is opened here; callers pass text in and get structs, text or an error back.
 */
#include "local/daemon_files.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <limits>

namespace zuvo::app {

namespace {

using util::Error;

// The position comes from the parser, which counts lines and columns from 1, so it matches what an
// editor shows.
std::string where(const toml::node& n) {
    const auto& s = n.source();
    return fmt::format("line {}, column {}", s.begin.line, s.begin.column);
}

Error type_error(std::string_view key, std::string_view expected, const toml::node& n) {
    return Error::msg(
        fmt::format("invalid type for `{}` at {}: expected {}", key, where(n), expected));
}

util::Result<std::string> text_of(std::string_view key, const toml::node& n) {
    if (const auto* s = n.as_string())
        return s->get();
    return type_error(key, "a string", n);
}

util::Result<std::uint16_t> port_of(std::string_view key, const toml::node& n) {
    const auto* i = n.as_integer();
    if (!i)
        return type_error(key, "an integer from 0 to 65535", n);
    // The range is checked on the 64-bit value before it is narrowed; otherwise 65536 would
    // silently turn into port 0.
    if (i->get() < 0 || i->get() > 65535)
        return Error::msg(fmt::format("invalid value for `{}` at {}: {} is not from 0 to 65535",
                                      key, where(n), i->get()));
    return static_cast<std::uint16_t>(i->get());
}

util::Result<std::vector<std::string>> texts_of(std::string_view key, const toml::node& n) {
    const auto* a = n.as_array();
    if (!a)
        return type_error(key, "an array of strings", n);
    std::vector<std::string> out;
    // One element of the wrong type fails the whole array, and the error gives that element's own
    // line and column under the array's key.
    for (const auto& e : *a) {
        auto t = text_of(key, e);
        if (!t)
            return t.error();
        out.push_back(std::move(*t));
    }
    return out;
}

util::Result<toml::table> parse_toml(std::string_view text) {
    // The parser reports bad syntax by throwing; the exception is turned into an error here so
    // that callers deal with Result alone.
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        return Error::msg(fmt::format("{} at line {}, column {}", e.description(),
                                      e.source().begin.line, e.source().begin.column));
    }
}

// Evaluates `expr` once, returns its error from the enclosing function, or moves its value into
// `target`. It therefore fits only functions whose return type can be made from an error. The
// do-while makes it a single statement, which the unbraced if/else chains below depend on.
#define ZUVO_TAKE(target, expr)                                                                    \
    do {                                                                                           \
        auto r_ = (expr);                                                                          \
        if (!r_)                                                                                   \
            return r_.error();                                                                     \
        target = std::move(*r_);                                                                   \
    } while (0)

util::Result<LocalClusterSection> read_cluster(const toml::node& n) {
    LocalClusterSection c;
    if (const auto* arr = n.as_array()) {
        // A cluster given as an array is read by position, in declaration order.
        if (arr->size() < 6)
            return Error::msg(fmt::format(
                "invalid length {} for `cluster`, expected struct LocalClusterSection with 6 "
                "elements",
                arr->size()));
        const auto& a = *arr;
        ZUVO_TAKE(c.node_id, text_of("cluster.node_id", a[0]));
        ZUVO_TAKE(c.peers, texts_of("cluster.peers", a[1]));
        ZUVO_TAKE(c.peer_port, port_of("cluster.peer_port", a[2]));
        ZUVO_TAKE(c.cluster_token, text_of("cluster.cluster_token", a[3]));
        ZUVO_TAKE(c.advertise_addresses, texts_of("cluster.advertise_addresses", a[4]));
        ZUVO_TAKE(c.display_name, text_of("cluster.display_name", a[5]));
        return c;
    }
    const auto* t = n.as_table();
    if (!t)
        return type_error("cluster", "struct LocalClusterSection", n);
    // In the table form each key is optional: a missing one leaves the struct's default, and an
    // unknown one is skipped without an error.
    for (const auto& [k, v] : *t) {
        const std::string_view key = k.str();
        if (key == "node_id")
            ZUVO_TAKE(c.node_id, text_of("cluster.node_id", v));
        else if (key == "peers")
            ZUVO_TAKE(c.peers, texts_of("cluster.peers", v));
        else if (key == "peer_port")
            ZUVO_TAKE(c.peer_port, port_of("cluster.peer_port", v));
        else if (key == "cluster_token")
            ZUVO_TAKE(c.cluster_token, text_of("cluster.cluster_token", v));
        else if (key == "advertise_addresses")
            ZUVO_TAKE(c.advertise_addresses, texts_of("cluster.advertise_addresses", v));
        else if (key == "display_name")
            ZUVO_TAKE(c.display_name, text_of("cluster.display_name", v));
    }
    return c;
}

// JSON reading of the installer's summary.
util::Result<std::string> json_text(std::string_view key, const boost::json::value& v) {
    if (!v.is_string())
        return Error::msg(fmt::format("invalid type for `{}`: expected a string", key));
    return std::string(v.get_string());
}

// Boost.JSON stores an integer as signed or unsigned 64-bit, so both kinds are accepted when in
// range. A number with a fraction or exponent is a double and is refused, even 8080.0.
util::Result<std::uint16_t> json_port(std::string_view key, const boost::json::value& v) {
    if (v.is_int64() && v.get_int64() >= 0 && v.get_int64() <= 65535)
        return static_cast<std::uint16_t>(v.get_int64());
    if (v.is_uint64() && v.get_uint64() <= 65535)
        return static_cast<std::uint16_t>(v.get_uint64());
    return Error::msg(
        fmt::format("invalid value for `{}`: expected an integer from 0 to 65535", key));
}

// The order matters: a key's index here selects its case in set_install_field and is also its
// position when the summary is an array. A change has to be made in both places.
constexpr std::string_view install_keys[] = {"node_name", "bind",   "port",
                                             "token",     "binary", "config"};

// `index` must be below 6. The last key, "config", is handled by the default case.
util::Result<void> set_install_field(InstallResult& r, std::size_t index,
                                     const boost::json::value& v) {
    const auto key = install_keys[index];
    switch (index) {
    case 0:
        ZUVO_TAKE(r.node_name, json_text(key, v));
        break;
    case 1:
        ZUVO_TAKE(r.bind, json_text(key, v));
        break;
    case 2:
        ZUVO_TAKE(r.port, json_port(key, v));
        break;
    case 3:
        ZUVO_TAKE(r.token, json_text(key, v));
        break;
    case 4:
        ZUVO_TAKE(r.binary, json_text(key, v));
        break;
    default:
        ZUVO_TAKE(r.config, json_text(key, v));
        break;
    }
    return {};
}

bool is_blank_json(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The keys of the outermost object of a JSON text that parsed, in order, duplicates included
// (the parser keeps only the last value of a repeated key).
std::vector<std::string> outer_keys(std::string_view text) {
    // Walks the characters and counts open braces and brackets, so keys of the outermost object
    // are those met at depth 1. It relies on the text having parsed already and does no syntax
    // checks of its own.
    std::vector<std::string> keys;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            const std::size_t start = i;
            // Runs to the closing quote, so braces inside a string do not alter the depth. A
            // backslash skips the character after it, which keeps an escaped quote from ending the
            // string early.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            if (depth != 1)
                continue;
            std::size_t j = i + 1;
            while (j < text.size() && is_blank_json(text[j]))
                ++j;
            // A colon after the string tells a key from a string value.
            if (j < text.size() && text[j] == ':') {
                boost::system::error_code ec;
                const auto key = boost::json::parse(text.substr(start, i + 1 - start), ec);
                if (!ec && key.is_string())
                    keys.emplace_back(key.get_string());
            }
        }
    }
    return keys;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::vector<std::string> split_lines(std::string_view text, bool& ends_with_newline) {
    std::vector<std::string> lines;
    // Remembered separately because the list of lines cannot show it: "a\nb" and "a\nb\n" both
    // give the lines a and b. With this flag join_lines rebuilds the exact text. A carriage return
    // stays at the end of its line.
    ends_with_newline = !text.empty() && text.back() == '\n';
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines, bool ends_with_newline) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size() || ends_with_newline)
            out += '\n';
    }
    return out;
}

// Tells what has a header line of its own from what is written as a value after a key. An inline
// table such as { a = 1 }, and an array of them, count as values, so apply_edit may replace them
// like any other.
bool is_section(const toml::node& n) {
    if (const auto* t = n.as_table())
        return !t->is_inline();
    if (const auto* a = n.as_array())
        return a->is_array_of_tables() && !a->empty() && !a->front().as_table()->is_inline();
    return false;
}

// TOML allows only these characters in an unquoted key; apply_edit quotes every other key, the
// empty one included.
bool bare_key(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// One edit applied to the text; lines are 1-based in the reader's positions.
util::Result<std::string> apply_edit(std::string_view text, std::string_view table,
                                     const ConfigEdit& edit) {
    toml::table doc;
    // Each edit parses the text afresh, because an earlier edit may have moved lines and made old
    // positions wrong.
    ZUVO_TAKE(doc, parse_toml(text));
    bool trailing_newline = false;
    auto lines = split_lines(text, trailing_newline);
    const std::string key_text = bare_key(edit.key) ? edit.key : toml_quoted(edit.key);
    // The new value is put in as it stands, so it must already be TOML text, such as toml_quoted
    // or toml_string_array produce. An edit without a value removes the key.
    const auto new_line = edit.value ? key_text + " = " + *edit.value : std::string();

    const toml::table* tbl = &doc;
    if (!table.empty()) {
        const toml::node* n = doc.get(table);
        if (!n) {
            // Removing a key from a section that does not exist changes nothing and is no error.
            if (!edit.value)
                return std::string(text);
            // A new section at the end of the file.
            if (!lines.empty() && !trailing_newline)
                trailing_newline = true;
            // Puts an empty line before the new header, unless the text is empty or already ends
            // in one.
            if (!lines.empty() && !lines.back().empty())
                lines.emplace_back();
            lines.push_back(fmt::format("[{}]", table));
            lines.push_back(new_line);
            return join_lines(lines, true);
        }
        tbl = n->as_table();
        // An inline table has no header and no lines of its own below it, so a key line could not
        // be added there.
        if (!tbl || tbl->is_inline())
            return Error::msg(fmt::format("`{}` is not a [{}] section", table, table));
    }

    // The key's own lines, when it is there.
    if (const auto it = tbl->find(edit.key); it != tbl->end()) {
        if (is_section(it->second))
            return Error::msg(fmt::format("`{}` is a section, not a value", edit.key));
        const auto first = it->first.source().begin.line;
        const auto last = std::max(first, it->second.source().end.line);
        if (first == 0 || last > lines.size())
            return Error::msg(fmt::format("cannot locate `{}` in the file", edit.key));
        lines.erase(lines.begin() + (first - 1), lines.begin() + last);
        if (edit.value)
            lines.insert(lines.begin() + (first - 1), new_line);
        return join_lines(lines, trailing_newline);
    }
    if (!edit.value)
        return std::string(text);

    // After the table's last plain key, else after its header (at the top for the top level).
    std::size_t after = table.empty() ? 0 : tbl->source().begin.line;
    for (const auto& [k, v] : *tbl)
        if (!is_section(v))
            after = std::max<std::size_t>(after, v.source().end.line);
    if (after > lines.size())
        after = lines.size();
    lines.insert(lines.begin() + after, new_line);
    // A single line now means the text had none before, so the new file is given a final newline.
    if (lines.size() == 1)
        trailing_newline = true;
    return join_lines(lines, trailing_newline);
}

// The keys both forms of the configuration read: true when `key` was one of them.
template <class Config>
util::Result<bool> read_common_key(Config& c, std::string_view key, const toml::node& v) {
    // Three outcomes are kept apart: an error for a known key of the wrong type, true for a key
    // taken, and false for one the caller has to look at itself.
    if (key == "bind")
        ZUVO_TAKE(c.bind, text_of(key, v));
    else if (key == "port")
        ZUVO_TAKE(c.port, port_of(key, v));
    else if (key == "token")
        ZUVO_TAKE(c.token, text_of(key, v));
    else if (key == "display_name")
        ZUVO_TAKE(c.display_name, text_of(key, v));
    else
        return false;
    return true;
}

} // namespace

// Starts from the struct's defaults and overwrites only what the text names. Keys known to neither
// this function nor read_common_key are ignored, so a configuration with further settings still
// reads.
util::Result<RawLocalConfig> read_raw_local_config(std::string_view toml_text) {
    toml::table doc;
    ZUVO_TAKE(doc, parse_toml(toml_text));
    RawLocalConfig c;
    for (const auto& [k, v] : doc) {
        const std::string_view key = k.str();
        bool taken = false;
        ZUVO_TAKE(taken, read_common_key(c, key, v));
        if (taken)
            continue;
        if (key == "user_secret")
            ZUVO_TAKE(c.user_secret, text_of(key, v));
        else if (key == "default_pty_shell")
            ZUVO_TAKE(c.default_pty_shell, text_of(key, v));
        else if (key == "default_session_user")
            ZUVO_TAKE(c.default_session_user, text_of(key, v));
        else if (key == "persistent_sessions") {
            if (!v.is_boolean())
                return type_error(key, "a boolean", v);
            c.persistent_sessions = v.as_boolean()->get();
        }
    }
    return c;
}

// Shares the four common keys with read_raw_local_config but takes the cluster section in place of
// that reader's other settings; those are ignored here, even when their type is wrong.
util::Result<FullLocalConfig> read_full_local_config(std::string_view toml_text) {
    toml::table doc;
    ZUVO_TAKE(doc, parse_toml(toml_text));
    FullLocalConfig c;
    for (const auto& [k, v] : doc) {
        const std::string_view key = k.str();
        bool taken = false;
        ZUVO_TAKE(taken, read_common_key(c, key, v));
        if (taken)
            continue;
        if (key == "cluster")
            ZUVO_TAKE(c.cluster, read_cluster(v));
    }
    return c;
}

util::Result<InstallResult> read_install_result(std::string_view json_line) {
    boost::system::error_code ec;
    boost::json::parse_options opts;
    const auto value = boost::json::parse(json_line, ec, {}, opts);
    if (ec)
        return Error::msg(fmt::format("{} at column {}", ec.message(), json_line.size()));
    InstallResult r;
    if (const auto* arr = value.if_array()) {
        if (arr->size() < 6)
            return Error::msg(fmt::format(
                "invalid length {}, expected struct InstallResult with 6 elements", arr->size()));
        // By position, the elements follow the order of install_keys; any beyond the sixth are
        // ignored.
        for (std::size_t i = 0; i < 6; ++i)
            if (auto ok = set_install_field(r, i, (*arr)[i]); !ok)
                return ok.error();
        return r;
    }
    const auto* obj = value.if_object();
    if (!obj)
        return Error::msg("invalid type: expected struct InstallResult");
    bool seen[6] = {};
    std::vector<std::string> counted;
    // Repeated keys must be looked for in the text itself, as the parsed object holds just one of
    // them. Keys outside install_keys may repeat freely, since their values are not used.
    for (auto& key : outer_keys(json_line)) {
        if (std::find(std::begin(install_keys), std::end(install_keys), key) ==
            std::end(install_keys))
            continue;
        if (std::find(counted.begin(), counted.end(), key) != counted.end())
            return Error::msg(fmt::format("duplicate field `{}`", key));
        counted.push_back(std::move(key));
    }
    for (const auto& kv : *obj) {
        const auto pos = std::find(std::begin(install_keys), std::end(install_keys), kv.key());
        if (pos == std::end(install_keys))
            continue;
        const auto index = static_cast<std::size_t>(pos - std::begin(install_keys));
        if (seen[index])
            return Error::msg(fmt::format("duplicate field `{}`", kv.key()));
        seen[index] = true;
        if (auto ok = set_install_field(r, index, kv.value()); !ok)
            return ok.error();
    }
    // Unlike the configuration readers, this one has no optional keys: the first absent one, in
    // the order of install_keys, is reported.
    for (std::size_t i = 0; i < 6; ++i)
        if (!seen[i])
            return Error::msg(fmt::format("missing field `{}`", install_keys[i]));
    return r;
}

util::Result<InstallResult> parse_install_output(std::string_view output) {
    bool trailing = false;
    const auto lines = split_lines(output, trailing);
    // Searches from the end, so log lines printed before or after the summary do no harm. The last
    // line whose first visible character is a brace decides: if it does not parse, that is the
    // error, and earlier lines are not tried.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view line = *it;
        // Output that ends its lines with CR LF leaves the CR behind after the split.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto first = std::find_if_not(line.begin(), line.end(), is_blank);
        if (first == line.end() || *first != '{')
            continue;
        auto r = read_install_result(line);
        if (!r)
            return Error::msg(fmt::format("JSON parse error: {}", r.error().message()));
        return r;
    }
    return Error::msg(fmt::format("no JSON summary in install output:\n{}", output));
}

std::string toml_quoted(std::string_view text) {
    // A basic string: backslash, quote and control characters escaped.
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += {'\\', c};
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7f)
            out += fmt::format("\\u{:04X}", u);
        else
            out += c;
    }
    return out + "\"";
}

// Quotes each item through toml_quoted, so any text can be an item: a and b give ["a", "b"], and
// an empty list gives [].
std::string toml_string_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += toml_quoted(items[i]);
    }
    return out + "]";
}

util::Result<std::string> edit_config_text(std::string_view toml_text, std::string_view table,
                                           const std::vector<ConfigEdit>& edits) {
    // Works on a copy, with each edit applied to the result of the one before. If one fails, its
    // error is returned and none of the changed text gets out.
    std::string text(toml_text);
    for (const auto& e : edits)
        ZUVO_TAKE(text, apply_edit(text, table, e));
    // apply_edit parses the text before its change and not after, so the last edit's result has
    // not been checked yet. This catches a value that is not valid TOML before the text can be
    // saved.
    if (auto check = parse_toml(text); !check)
        return Error::msg(
            fmt::format("the edited configuration does not parse: {}", check.error().message()));
    return text;
}

#undef ZUVO_TAKE

} // namespace zuvo::app
