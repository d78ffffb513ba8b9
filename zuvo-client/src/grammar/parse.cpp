// Runs CLI11 over the words, then applies the grammar's own rules level by level: value checks,
// environment bindings, defaults, repetition, conflicts, requirements and required subcommands.
// Also renders help and usage lines (the custom help formatter).
#include "grammar/grammar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace zuvo::client {

namespace {

// Stands for a value given as the empty text, which CLI11 cannot tell from a missing value.
constexpr std::string_view empty_marker = "\x1f";

// Undoes the substitution made in parse_matches. Only a value that is exactly the marker changes.
std::string restore(const std::string &v) {
    return v == empty_marker ? std::string() : v;
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece. The
// result is never an empty list.
std::vector<std::string> split(const std::string &text, char delimiter) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto pos = text.find(delimiter, start);
        // When no delimiter is left, pos is npos and the length is still far beyond the text, so
        // substr stops at the end and yields the last piece.
        out.push_back(text.substr(start, pos - start));
        if (pos == std::string::npos)
            return out;
        start = pos + 1;
    }
}

std::vector<const CLI::App *> visible_subcommands(const CLI::App &app) {
    // With a filter, CLI11 lists the declared subcommands. Without one it lists those chosen in
    // the last parse, which is what chosen_chain uses.
    return app.get_subcommands([](const CLI::App *) { return true; });
}

// For a choice, or when the check gave no reason, the message lists the accepted values. Otherwise
// it ends with the reason.
std::string invalid_value(const ArgSpec &a, const std::string &value, const std::string &reason) {
    if (a.kind == ValueKind::choice || reason.empty()) {
        std::string list;
        for (const auto &c : a.choices)
            list += (list.empty() ? "" : ", ") + c;
        return fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", value,
                           a.display(), list);
    }
    return fmt::format("invalid value '{}' for '{}': {}", value, a.display(), reason);
}

// When error is set, the Matches being filled is incomplete and must be dropped. used_env matters
// to parse_matches for the root level, where it decides between help and an error.
struct LevelResult {
    std::optional<UsageError> error;
    bool used_env = false;
};

// Fills `m` from what CLI11 collected for `app`, the environment and the defaults.
LevelResult read_level(const Grammar &g, const CLI::App &app, Matches &m) {
    LevelResult r;
    const CommandSpec &spec = g.spec(app);
    for (const ArgSpec &a : spec.args) {
        // An argument may have no CLI11 option behind it. It then counts as not given and can
        // still get its value from the environment or the default.
        const CLI::Option *opt = a.option;
        std::vector<std::string> given = opt ? opt->results() : std::vector<std::string>{};
        std::size_t count = opt ? opt->count() : 0;
        // Positionals, repeatable options and a rest argument may collect several values. For
        // others a second use is an error, not a silent override.
        if (count > 1 && !a.repeatable && !a.rest && !a.positional())
            return {usage_error(
                fmt::format("the argument '{}' cannot be used multiple times", a.display()))};
        std::optional<std::string> from_env;
        // Asked only when the command line is silent, which gives the order of precedence: command
        // line, environment, default.
        if (count == 0 && !a.env.empty() && g.env())
            from_env = g.env()(a.env);

        // Flags are handled apart since they carry no value. A bound variable must read exactly
        // `true` or `false`, so "1" is refused. The result is stored even when false.
        if (a.kind == ValueKind::flag) {
            bool present = count > 0;
            if (!present && from_env) {
                // Set for `false` as well: what counts is that the variable was there, not that it
                // switched something on.
                r.used_env = true;
                if (*from_env == "true")
                    present = true;
                else if (*from_env != "false")
                    return {usage_error(
                        fmt::format("invalid value '{}' for '{}'\n  [possible values: true, false]",
                                    *from_env, a.display()))};
            }
            m.set_flag(a.id, present);
            continue;
        }

        std::vector<std::string> raw;
        if (count > 0) {
            for (const auto &v : given) {
                // At this point an empty string means the value is missing, because a deliberately
                // empty one arrives as the marker. So this test must come before restore().
                if (v.empty())
                    return {usage_error(fmt::format(
                        "a value is required for '{}' but none was supplied", a.display()))};
                raw.push_back(restore(v));
            }
        } else if (from_env) {
            r.used_env = true;
            raw.push_back(*from_env);
        } else if (!a.default_value.empty()) {
            raw.push_back(a.default_value);
        } else {
            // Nothing is stored, so contains() stays false for this id and readers see an absent
            // value.
            continue;
        }
        std::vector<std::string> values;
        // Values from all three origins are split and checked alike. With the delimiter ',' the
        // text "a,b" is checked as "a" and then "b", and an error quotes just the failing piece.
        for (const auto &v : raw) {
            auto pieces = a.delimiter ? split(v, a.delimiter) : std::vector<std::string>{v};
            for (auto &p : pieces) {
                if (auto reason = check_value(a, p))
                    return {usage_error(invalid_value(a, p, *reason))};
                values.push_back(std::move(p));
            }
        }
        m.set(a.id, std::move(values));
    }

    // Runs after all arguments are filled, since either side of a conflict may be declared first.
    // A value from the environment or a default was stored in the same way and counts too.
    for (const ArgSpec &a : spec.args)
        for (const auto &other : a.conflicts)
            if (m.contains(a.id) && m.contains(other)) {
                // The search finds its target, because the loop above stores only ids taken from
                // this same list.
                auto o = std::find_if(spec.args.begin(), spec.args.end(),
                                      [&](const ArgSpec &x) { return x.id == other; });
                return {usage_error(fmt::format("the argument '{}' cannot be used with '{}'",
                                                a.display(), o->display()))};
            }

    // Missing arguments are collected so that one message names them all.
    std::vector<std::string> missing;
    for (const ArgSpec &a : spec.args) {
        bool required = a.required;
        if (a.required_if) {
            // The pair holds another argument's id and the value that triggers the requirement.
            // For example {"mode", "file"} makes this argument required when `mode` is "file".
            // Without that other value the condition does not apply.
            auto v = m.text(a.required_if->first);
            required = required || (v && *v == a.required_if->second);
        }
        if (required && !m.contains(a.id))
            missing.push_back(a.display());
    }
    if (!missing.empty()) {
        std::string text = "the following required arguments were not provided:";
        for (const auto &d : missing)
            text += "\n  " + d;
        return {usage_error(text)};
    }
    return r;
}

// One step of the chosen command line. The app pointer does not own anything, and the path is the
// text shown in usage lines.
struct Level {
    CLI::App *app;
    std::string path;
};

// The root and every chosen subcommand below it, with their command paths.
std::vector<Level> chosen_chain(Grammar &g, const std::string &prog) {
    // For `zuvo logs app` the paths are "zuvo", "zuvo logs" and "zuvo logs app". The root is
    // included, so the chain is never empty. After a parse that threw, it reaches as deep as CLI11
    // got, which lets errors show the right usage line.
    std::vector<Level> chain{{&g.root(), prog}};
    for (;;) {
        auto subs = chain.back().app->get_subcommands();
        if (subs.empty())
            return chain;
        chain.push_back({subs.front(), chain.back().path + " " + subs.front()->get_name()});
    }
}

// Matching goes through check_name, so CLI11's own name rules apply. Gives null when nothing
// matches.
const CLI::App *find_subcommand(const CLI::App &app, const std::string &name) {
    for (const CLI::App *s : visible_subcommands(app))
        if (s->check_name(name))
            return s;
    return nullptr;
}

// Usage errors exit with 2 and fill the third field, the error text. Requested help exits with 0
// and fills the second.
ParseExit usage_exit(const Grammar &g, const CLI::App &app, const std::string &path,
                     const std::string &message) {
    return {2, "", format_usage_error(g, app, path, message)};
}

} // namespace

std::string format_usage_error(const Grammar &g, const CLI::App &app, const std::string &path,
                               const std::string &message) {
    return fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message,
                       g.usage(app, path));
}

std::variant<Matches, ParseExit> parse_matches(Grammar &g, const std::vector<std::string> &args) {
    // Only the file name is shown, so "/usr/bin/zuvo" gives "zuvo". It is not one of the words to
    // parse, hence the loop from 1.
    std::string prog =
        args.empty() ? "zuvo" : std::filesystem::path(args.front()).filename().string();
    std::vector<std::string> words;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto &w = args[i];
        // An empty word travels through CLI11 as the marker. Passed on as it is, read_level would
        // report it as a missing value.
        if (w.empty())
            words.emplace_back(empty_marker);
        else if (w.size() > 2 && w.rfind("--", 0) == 0 && w.back() == '=')
            words.push_back(w + std::string(empty_marker));
        else
            words.push_back(w);
    }

    g.finish();
    try {
        // CLI11's vector overload takes words from the back, so it expects them in reverse order.
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        g.root().parse(reversed);
    } catch (const CLI::CallForHelp &) {
        // The deepest chosen command gets the help, so `zuvo logs app -h` describes `app`. The
        // last argument picks the short form here and the long form in the next handler.
        auto chain = chosen_chain(g, prog);
        return ParseExit{0, g.help(*chain.back().app, chain.back().path, false), ""};
    } catch (const CLI::CallForAllHelp &) {
        auto chain = chosen_chain(g, prog);
        return ParseExit{0, g.help(*chain.back().app, chain.back().path, true), ""};
    } catch (const CLI::CallForVersion &e) {
        return ParseExit{0, std::string(e.what()) + "\n", ""};
    } catch (const CLI::ExtrasError &) {
        auto chain = chosen_chain(g, prog);
        // Goes from the deepest command up, so the leftover word is reported with the usage of the
        // command it was found at. remaining(false) leaves out the words of subcommands, which
        // have their own turn.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            for (const auto &w : it->app->remaining(false)) {
                // The separator is not itself the word to complain about.
                if (w == "--")
                    continue;
                // In a group with no subcommand chosen, a bare word is most likely a mistyped
                // command: `zuvo logs foo` says "unrecognized subcommand", while `zuvo logs --foo`
                // says "unexpected argument".
                bool sub_missing = g.is_group(*it->app) && it->app->get_subcommands().empty();
                if (sub_missing && w.rfind('-', 0) != 0)
                    return usage_exit(g, *it->app, it->path,
                                      fmt::format("unrecognized subcommand '{}'", w));
                return usage_exit(g, *it->app, it->path,
                                  fmt::format("unexpected argument '{}' found", restore(w)));
            }
        }
        return usage_exit(g, g.root(), prog, "unexpected argument found");
    } catch (const CLI::ArgumentMismatch &e) {
        // The one mismatch our settings leave to CLI11: a flag written as --flag=value.
        auto chain = chosen_chain(g, prog);
        // The exception does not give the pieces needed for the message, so the flag is searched
        // for in the words. For `--json=1` the value starts after 4 + 3 characters: the name plus
        // the two dashes and the equals sign.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            for (const ArgSpec &a : g.spec(*it->app).args)
                for (const auto &w : words)
                    if (a.kind == ValueKind::flag && !a.long_name.empty() &&
                        w.rfind("--" + a.long_name + "=", 0) == 0)
                        return usage_exit(
                            g, *it->app, it->path,
                            fmt::format("unexpected value '{}' for '{}' found; no more were "
                                        "expected",
                                        restore(w.substr(a.long_name.size() + 3)), a.display()));
        // When no flag matches, CLI11's own text is shown.
        return usage_exit(g, *chain.back().app, chain.back().path, e.what());
    } catch (const CLI::ParseError &e) {
        // ParseError is the base of the exceptions above, so this handler must stay last or it
        // would catch help and version requests too.
        auto chain = chosen_chain(g, prog);
        return usage_exit(g, *chain.back().app, chain.back().path, e.what());
    }

    // The words are now well formed for CLI11. From here the grammar's own rules run from the root
    // down, so an error in an outer command is reported before one further in.
    auto chain = chosen_chain(g, prog);
    std::vector<Matches> levels;
    bool root_used_env = false;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const Level &level = chain[i];
        // Handled before read_level, as the words after `help` are command names to look up. `zuvo
        // help logs app` starts at the root and walks down to `app`. Asking for help on `help` is
        // treated as an unknown name.
        if (i > 0 && level.app->get_name() == "help" && g.is_group(*chain[i - 1].app)) {
            // `help [COMMAND]...`: the long help of the named command below the group.
            const CLI::App *target = chain[i - 1].app;
            std::string path = chain[i - 1].path;
            for (const auto &w : level.app->get_option("command")->results()) {
                const CLI::App *next = find_subcommand(*target, w);
                if (!next || next->get_name() == "help")
                    return usage_exit(g, *target, path,
                                      fmt::format("unrecognized subcommand '{}'", w));
                path += " " + next->get_name();
                target = next;
            }
            return ParseExit{0, g.help(*target, path, true), ""};
        }
        // The root gets an empty name, the others the name that the readers compare.
        Matches m(i == 0 ? std::string() : level.app->get_name());
        LevelResult r = read_level(g, *level.app, m);
        if (r.error)
            return usage_exit(g, *level.app, level.path, r.error->message);
        if (i == 0)
            root_used_env = r.used_env;
        // A group at the end of the chain has no subcommand. The test comes after read_level, so a
        // bad option value is reported first.
        if (g.is_group(*level.app) && i + 1 == chain.size()) {
            // A bare `zuvo` prints help, but with any word given, or a root value taken from the
            // environment, the missing subcommand is an error. Deeper groups print help either
            // way. This help exits with 2 and goes to the error text, as it was not asked for.
            bool alone = i == 0 ? words.empty() && !root_used_env : true;
            if (alone)
                return ParseExit{2, "", g.help(*level.app, level.path, false)};
            return usage_exit(g, *level.app, level.path, missing_subcommand().message);
        }
        levels.push_back(std::move(m));
    }
    // Nests from the innermost level outwards. Each move must take a level that already holds its
    // own subcommand, or the deeper ones would be lost.
    for (std::size_t i = levels.size() - 1; i > 0; --i)
        levels[i - 1].set_subcommand(std::move(levels[i]));
    return std::move(levels.front());
}

// ---- help ---------------------------------------------------------------------------------

std::string Grammar::usage(const CLI::App &app, const std::string &path) const {
    const CommandSpec &spec = this->spec(app);
    std::string line = "Usage: " + path;
    // The built-in help option is not in spec.args, so a command with positionals only, such as
    // `rename-node`, shows no `[OPTIONS]`.
    bool optional_options = std::any_of(spec.args.begin(), spec.args.end(), [](const ArgSpec &a) {
        return !a.positional() && !a.required;
    });
    if (optional_options)
        line += " [OPTIONS]";
    // Required options are spelled out after `[OPTIONS]`, then the positionals in the order they
    // are declared.
    for (const ArgSpec &a : spec.args)
        if (!a.positional() && a.required)
            line += " " + a.display();
    for (const ArgSpec &a : spec.args)
        if (a.positional())
            line += " " + a.display();
    if (is_group(app))
        line += " <COMMAND>";
    return line;
}

std::string Grammar::help(const CLI::App &app, const std::string &path, bool long_form) const {
    const CommandSpec &spec = this->spec(app);
    struct Row {
        std::string left, right;
    };
    // Joins the help text with its bracketed notes, in the order variable, default, possible
    // values. An argument with none of these gives an empty text, which section() prints without
    // padding.
    auto annotate = [&](const ArgSpec &a) {
        std::vector<std::string> parts;
        if (!a.help.empty())
            parts.push_back(a.help);
        if (!a.env.empty()) {
            // Without an environment reader, or for a hidden value, only the variable's name is
            // shown. An unset variable otherwise shows as `NAME=` with nothing after it.
            if (a.hide_env_value || !env_) {
                parts.push_back("[env: " + a.env + "]");
            } else {
                auto v = env_(a.env);
                parts.push_back("[env: " + a.env + "=" + v.value_or("") + "]");
            }
        }
        if (!a.default_value.empty())
            parts.push_back("[default: " + a.default_value + "]");
        if (a.kind == ValueKind::choice) {
            std::string list;
            for (const auto &c : a.choices)
                list += (list.empty() ? "" : ", ") + c;
            parts.push_back("[possible values: " + list + "]");
        }
        std::string out;
        for (const auto &p : parts)
            out += (out.empty() ? "" : " ") + p;
        return out;
    };

    std::vector<Row> commands, positionals, options;
    // The listing fixes the order and wording of its rows. Subcommands it does not mention follow,
    // and the check by name keeps one from appearing twice.
    for (const auto &[name, about] : spec.listing)
        commands.push_back({std::string(name), std::string(about)});
    for (const CLI::App *s : visible_subcommands(app)) {
        bool listed = std::any_of(spec.listing.begin(), spec.listing.end(),
                                  [&](const auto &row) { return row.first == s->get_name(); });
        if (!listed)
            commands.push_back({s->get_name(), s->get_description()});
    }
    for (const ArgSpec &a : spec.args) {
        if (a.positional()) {
            positionals.push_back({a.display(), annotate(a)});
        } else {
            // Four spaces take the place of "-x, ", so long names line up whether or not there is
            // a short one.
            std::string left = a.short_name.empty() ? "    " : "-" + a.short_name + ", ";
            left += "--" + a.long_name;
            if (a.kind != ValueKind::flag)
                left += " <" + a.value_name + ">";
            options.push_back({left, annotate(a)});
        }
    }
    std::string help_text = "Print help";
    // The hint points to the other form of help, and is given only where a long text exists to
    // make the two differ.
    if (!spec.long_about.empty())
        help_text += long_form ? " (see a summary with '-h')" : " (see more with '--help')";
    options.push_back({"-h, --help", help_text});
    if (spec.has_version)
        options.push_back({"-V, --version", "Print version"});

    // One width for all three sections, so their descriptions share a column. It must be computed
    // after the help and version rows are added.
    std::size_t width = 0;
    for (const auto *rows : {&commands, &positionals, &options})
        for (const auto &r : *rows)
            width = std::max(width, r.left.size());

    // An empty section gives no text, not even its title. In the format string the width is an
    // argument of its own, taken between the left and the right text.
    auto section = [&](const char *title, const std::vector<Row> &rows) {
        if (rows.empty())
            return std::string();
        std::string out = fmt::format("\n{}:\n", title);
        for (const auto &r : rows) {
            if (r.right.empty())
                out += "  " + r.left + "\n";
            else
                out += fmt::format("  {:<{}}  {}\n", r.left, width, r.right);
        }
        return out;
    };

    // Long help falls back to the short description when the command has no long text.
    std::string about =
        long_form && !spec.long_about.empty() ? spec.long_about : app.get_description();
    std::string out = about.empty() ? std::string() : about + "\n\n";
    // The usage line ends with one newline and a section starts with another, which makes the
    // blank line between them.
    out += usage(app, path) + "\n";
    out += section("Commands", commands);
    out += section("Arguments", positionals);
    out += section("Options", options);
    return out;
}

} // namespace zuvo::client
