// The grammar layer over CLI11: argument descriptions (id, value kind, value name, env binding),
// the parsed values of one command level (`Matches`), and the usage-error value readers return.
//
// CLI11 only splits the words and picks the subcommands; value checks, requirements, conflicts,
// environment bindings and help are ours, so that every report names the argument the same way.
#pragma once

#include <zuvo/protocol/uuid.hpp>

#include <CLI/CLI.hpp>
#include <boost/system/result.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zuvo::client {

using protocol::Uuid;

// A usage error: printed with the usage line of the command concerned, exit status 2.
// Not constructible from a bare text, so that a result can hold either a text or this.
struct UsageError {
    UsageError() = default;
    std::string message;
    friend bool operator==(const UsageError &, const UsageError &) = default;
};

UsageError usage_error(std::string message);

[[noreturn]] void throw_exception_from_error(const UsageError &e, const boost::source_location &);

template <class T> using ReadResult = boost::system::result<T, UsageError>;

// Looks up one environment variable; nullopt when it is not set (set-but-empty is "").
using EnvLookup = std::function<std::optional<std::string>(const std::string &)>;

enum class ValueKind {
    text,
    path,
    uuid,
    u16,
    u32,
    u64,
    choice, // one of `choices`, compared exactly
    flag,   // no value; present or absent
};

// One argument of one command, as the grammar declares it.
struct ArgSpec {
    std::string id;         // field name in the parsed value
    std::string short_name; // "d" for -d, empty when none
    std::string long_name;  // "dir" for --dir, empty for a positional
    std::string value_name; // "DIR"
    ValueKind kind = ValueKind::text;
    std::string help;
    bool required = false;
    bool repeatable = false;            // may be given several times (values collected in order)
    bool rest = false;                  // positional that takes every remaining word
    char delimiter = 0;                 // each value is also split at this character
    std::vector<std::string> choices;   // possible values of a choice
    std::string default_value;          // supplied when absent (shown as [default: ...])
    std::string env;                    // environment binding, empty when none
    bool hide_env_value = false;        // help names the variable but never shows its value
    std::vector<std::string> conflicts; // ids that may not be given with this
    std::optional<std::pair<std::string, std::string>> required_if; // required when id == value
    CLI::Option *option = nullptr; // the CLI11 option that collects the words

    bool positional() const { return long_name.empty() && short_name.empty(); }
    // How usage lines and error reports show the argument: "--port <PORT>", "<SESSION>", "--tls".
    std::string display() const;
};

// What the grammar knows of one command beyond CLI11: its texts and its argument specs.
struct CommandSpec {
    std::string long_about;   // shown by --help instead of the about; empty when none
    std::deque<ArgSpec> args; // deque: references handed out by the builder stay valid
    bool has_version = false;
    bool group = false; // requires one of its subcommands
    // The command list its help shows when not every subcommand is set up: name and about of
    // each, in order; subcommands set up but not in it (`help`) follow. Empty: the subcommands.
    std::vector<std::pair<std::string_view, std::string_view>> listing;
};

class Grammar;

// Adds the arguments of one command; returned by `Grammar::command`.
class CommandBuilder {
public:
    CommandBuilder(Grammar &g, CLI::App &app) : g_(g), app_(app) {}

    CLI::App &app() { return app_; }
    // Adds a subcommand under this command.
    CommandBuilder sub(const std::string &name, const std::string &about,
                       const std::string &long_about = {});
    CommandBuilder &alias(const std::string &hidden_alias);
    // The text --help shows in place of the about.
    CommandBuilder &long_about(const std::string &text);
    // Declares that this command is a group: it requires one of its subcommands.
    CommandBuilder &group();

    // "-d,--dir" style names; `value_name` is shown in upper case as given.
    ArgSpec &option(const std::string &names, const std::string &id, const std::string &value_name,
                    ValueKind kind, const std::string &help);
    ArgSpec &flag(const std::string &names, const std::string &id, const std::string &help);
    ArgSpec &positional(const std::string &id, const std::string &value_name, ValueKind kind,
                        const std::string &help);
    // A positional that takes every remaining word (zero or more).
    ArgSpec &rest(const std::string &id, const std::string &value_name, ValueKind kind,
                  const std::string &help);

private:
    Grammar &g_;
    CLI::App &app_;
};

// The whole command tree with the specs of every command.
class Grammar {
public:
    Grammar(const std::string &name, const std::string &about, EnvLookup env);

    CLI::App &root() { return *root_; }
    const CLI::App &root() const { return *root_; }
    CommandBuilder root_builder() { return CommandBuilder(*this, *root_); }

    CommandSpec &spec(const CLI::App &app) { return specs_[&app]; }
    const CommandSpec &spec(const CLI::App &app) const;
    const EnvLookup &env() const { return env_; }
    bool is_group(const CLI::App &app) const { return spec(app).group; }
    // Adds the `help` subcommand to every group; called once, after the last command is added.
    void finish();

    // The help text of `app`; `path` is the command path shown in the usage line.
    std::string help(const CLI::App &app, const std::string &path, bool long_form) const;
    std::string usage(const CLI::App &app, const std::string &path) const;

private:
    friend class CommandBuilder;
    std::unique_ptr<CLI::App> root_;
    std::map<const CLI::App *, CommandSpec> specs_;
    EnvLookup env_;
    bool finished_ = false;
};

// The values of one command level after parsing: every given (or defaulted, or bound) argument
// by id, and the chosen subcommand. Values are already checked against their kinds.
class Matches {
public:
    Matches() = default;
    explicit Matches(std::string name) : name_(std::move(name)) {}

    const std::string &name() const { return name_; }
    const Matches *subcommand() const { return sub_.get(); }
    void set_subcommand(Matches m) { sub_ = std::make_shared<Matches>(std::move(m)); }

    // Records the values of `id` (several for repeatable or delimited arguments).
    void set(const std::string &id, std::vector<std::string> values);
    void set_flag(const std::string &id, bool value) { flags_[id] = value; }

    bool contains(const std::string &id) const;
    const std::vector<std::string> *values(const std::string &id) const;

    // Readers: optional forms yield nothing when absent; required forms fail with the reader text
    // "the following required argument was not provided: {id}". A flag always reads as a bool.
    std::optional<std::string> text(const std::string &id) const;
    ReadResult<std::string> required_text(const std::string &id) const;
    std::optional<Uuid> uuid(const std::string &id) const;
    ReadResult<Uuid> required_uuid(const std::string &id) const;
    std::optional<std::uint64_t> number(const std::string &id) const;
    ReadResult<std::uint64_t> required_number(const std::string &id) const;
    std::vector<std::string> texts(const std::string &id) const;
    std::vector<Uuid> uuids(const std::string &id) const;
    ReadResult<bool> flag(const std::string &id) const;

private:
    std::string name_;
    std::map<std::string, std::vector<std::string>, std::less<>> values_;
    std::map<std::string, bool, std::less<>> flags_;
    std::shared_ptr<const Matches> sub_;
};

// The end of a parse that does not yield a command: help, version or a usage error.
struct ParseExit {
    int status = 0;
    std::string out; // for standard output
    std::string err; // for standard error
};

// Parses `args` (args[0] is the program path, whose file name is shown in usage lines) against
// the grammar: the matches of the root and of each chosen subcommand below it, or the exit.
std::variant<Matches, ParseExit> parse_matches(Grammar &g, const std::vector<std::string> &args);

// A usage error as printed on standard error: message, usage line of `app`, hint.
std::string format_usage_error(const Grammar &g, const CLI::App &app, const std::string &path,
                               const std::string &message);

UsageError missing_required(const std::string &id);
UsageError missing_subcommand();
UsageError unrecognized_subcommand(const std::string &name);

// Value checks shared by the grammar and the tests. Each returns the reason a text is refused.
std::optional<std::string> check_value(const ArgSpec &spec, const std::string &text);
// Reads a UUID in any of its four text forms; the error is the fault description.
boost::system::result<Uuid, std::string> parse_uuid_arg(std::string_view text);

} // namespace zuvo::client
