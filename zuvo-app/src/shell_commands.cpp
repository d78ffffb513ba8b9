/*
 * Answers page commands in a chain. ShellCommands handles notifications, window focus and deep
 * links, and moves any other command unchanged to next_; BasicCommands answers two fixed queries
 * and refuses the rest, so it passes nothing on. ArgReader turns JSON arguments into typed values
 * or one error text. The deep links are shared state: add_deep_links and the command that reads
 * them both take mu_.
 */
#include "shell_commands.hpp"

#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <optional>

namespace zuvo::app {

Desktop::~Desktop() = default;

namespace {

// What the argument reader says of a value of the wrong JSON type.
std::string describe(const boost::json::value& v) {
    switch (v.kind()) {
    case boost::json::kind::null:
        return "null";
    case boost::json::kind::bool_:
        return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case boost::json::kind::int64:
        return fmt::format("integer `{}`", v.get_int64());
    case boost::json::kind::uint64:
        return fmt::format("integer `{}`", v.get_uint64());
    case boost::json::kind::double_:
        return fmt::format("floating point `{}`", v.get_double());
    case boost::json::kind::string:
        return "string " + boost::json::serialize(v);
    case boost::json::kind::array:
        return "sequence";
    case boost::json::kind::object:
        return "map";
    }
    return "null";
}

// Reads the arguments of one command by key, stopping at the first that cannot be read.
class ArgReader {
public:
    // Keeps a view of the name and a pointer into the arguments, so both must outlive the reader.
    // Arguments that are not an object leave args_ null, and the first key read is then reported
    // as missing.
    ArgReader(std::string_view command, const boost::json::value& args)
        : command_(command), args_(args.if_object()) {}

    std::optional<std::string> text(std::string_view key) {
        const auto* v = find(key, "a string");
        if (!v)
            return std::nullopt;
        // The comma runs fail first and then returns nullopt. A title of 5 is reported as an
        // invalid type, integer 5, where a string was expected.
        if (!v->is_string())
            return fail(key, "invalid type: " + describe(*v) + ", expected a string"), std::nullopt;
        return std::string(v->get_string());
    }

    std::optional<bool> boolean(std::string_view key) {
        const auto* v = find(key, "a boolean");
        if (!v)
            return std::nullopt;
        if (!v->is_bool())
            return fail(key, "invalid type: " + describe(*v) + ", expected a boolean"),
                   std::nullopt;
        return v->get_bool();
    }

    const std::string& error() const { return error_; }

private:
    const boost::json::value* find(std::string_view key, std::string_view expected) {
        // The first error sticks: later reads return nothing and cannot overwrite it, so a caller
        // may read all its keys and check once.
        if (!error_.empty())
            return nullptr;
        const boost::json::value* v = args_ ? args_->if_contains(key) : nullptr;
        if (!v)
            fail(key, fmt::format("command {} missing required key {}", command_, key));
        else if (v->is_null())
            fail(key, fmt::format("invalid type: null, expected {}", expected));
        return v && !v->is_null() ? v : nullptr;
    }

    void fail(std::string_view key, const std::string& reason) {
        error_ = fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
    }

    std::string_view command_;
    const boost::json::object* args_;
    std::string error_;
};

bool starts_with_scheme(std::string_view arg) {
    constexpr std::string_view scheme = "zuvo:";
    // A bare "zuvo:" has 5 characters and is refused; at least one more must follow, as in
    // "ZUVO:x".
    if (arg.size() <= scheme.size())
        return false;
    // tolower is undefined for negative char values other than EOF, hence the cast to unsigned
    // char.
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(arg[i])) != scheme[i])
            return false;
    return true;
}

} // namespace

std::vector<std::string> find_deep_links(const std::vector<std::string>& args) {
    std::vector<std::string> links;
    for (const auto& a : args)
        if (starts_with_scheme(a))
            links.push_back(a);
    return links;
}

void ShellCommands::add_deep_links(const std::vector<std::string>& links) {
    std::lock_guard lock(mu_);
    deep_links_.insert(deep_links_.end(), links.begin(), links.end());
}

void ShellCommands::invoke(std::string name, boost::json::value args, Reply reply) {
    if (name == "show_native_notification") {
        ArgReader r(name, args);
        NotificationRequest req;
        auto title = r.text("title");
        auto body = r.text("body");
        auto target = r.text("target");
        auto silent = r.boolean("silent");
        // An empty error proves that all four reads gave a value, since a nullopt always comes
        // with an error; only then may they be dereferenced below.
        if (!r.error().empty())
            return reply(CommandReply::failure(r.error()));
        desktop_.show_notification({*title, *body, *target, *silent});
        return reply(CommandReply::success(nullptr));
    }
    if (name == "focus_main_window") {
        desktop_.bring_main_window_to_foreground();
        return reply(CommandReply::success(nullptr));
    }
    if (name == "get_current_deep_link") {
        std::lock_guard lock(mu_);
        if (deep_links_.empty())
            return reply(CommandReply::success(nullptr));
        // add_deep_links appends, so the last link is the newest; reading does not remove it, and
        // a repeated call returns it again until a newer one arrives.
        return reply(CommandReply::success(boost::json::string(deep_links_.back())));
    }
    // The name is moved only here, after the comparisons above have used it.
    next_.invoke(std::move(name), std::move(args), std::move(reply));
}

void BasicCommands::invoke(std::string name, boost::json::value args, Reply reply) {
    if (name == "get_app_version")
        return reply(CommandReply::success("1.14.2"));
    if (name == "get_app_artifact_kind")
        return reply(CommandReply::success("app_installer"));
    reply(CommandReply::failure(fmt::format("Command {} not found", name)));
}

} // namespace zuvo::app
