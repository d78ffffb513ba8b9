// Argument specs, the command builder, parsed matches and the value checks of the grammar.
// The UUID reader is our own: its fault descriptions are fixed texts that users see.
#include "grammar/grammar.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <stdexcept>

namespace zuvo::client {

// Covers the life of an argument from declaration to typed value. While the tree is built, each
// CommandBuilder call adds both a CLI11 option and an ArgSpec, tied together by the `option`
// pointer. After parsing, Matches holds plain texts and flags by id, which its readers convert on
// demand. `check_value` has to accept a text before the UUID and number readers see it, since they
// throw on a malformed one, while an absent required value comes back as a UsageError. Boost calls
// the function below when `value()` is asked of a failed result.
void throw_exception_from_error(const UsageError &e, const boost::source_location &) {
    throw std::runtime_error(e.message);
}

// The long name wins over the short one: -m,--message with MESSAGE gives "--message <MESSAGE>",
// and a short-only -d with DIR gives "-d <DIR>". An optional rest positional gives "[PATH]...".
// Marks are read at call time, so `required` may be set after the builder returns.
std::string ArgSpec::display() const {
    if (positional())
        return (required ? "<" + value_name + ">" : "[" + value_name + "]") + (rest ? "..." : "");
    std::string name = long_name.empty() ? "-" + short_name : "--" + long_name;
    if (kind == ValueKind::flag)
        return name;
    return name + " <" + value_name + ">";
}

UsageError usage_error(std::string message) {
    UsageError e;
    e.message = std::move(message);
    return e;
}

UsageError missing_required(const std::string &id) {
    return usage_error("the following required argument was not provided: " + id);
}
UsageError missing_subcommand() {
    return usage_error("a subcommand is required but one was not provided");
}
UsageError unrecognized_subcommand(const std::string &name) {
    return usage_error(fmt::format("the subcommand '{}' wasn't recognized", name));
}

// ---- builder ------------------------------------------------------------------------------

CommandBuilder CommandBuilder::sub(const std::string &name, const std::string &about,
                                   const std::string &long_about) {
    CLI::App *child = app_.add_subcommand(name, about);
    // The lookup creates the child's spec entry, even when there is no long text.
    g_.spec(*child).long_about = long_about;
    return CommandBuilder(g_, *child);
}

CommandBuilder &CommandBuilder::long_about(const std::string &text) {
    g_.spec(app_).long_about = text;
    return *this;
}

CommandBuilder &CommandBuilder::alias(const std::string &hidden_alias) {
    app_.alias(hidden_alias);
    return *this;
}

CommandBuilder &CommandBuilder::group() {
    g_.spec(app_).group = true;
    app_.require_subcommand(0, 1); // the minimum is checked by us, to print help when alone
    return *this;
}

// Later calls do nothing, so a group declared after the first call gets no `help` subcommand.
void Grammar::finish() {
    if (finished_)
        return;
    finished_ = true;
    std::vector<CLI::App *> groups;
    // The map is keyed by const pointers for lookup, but the apps themselves were created
    // non-const, which is what makes the cast valid.
    for (auto &[app, spec] : specs_)
        if (spec.group)
            groups.push_back(const_cast<CLI::App *>(app));
    // These children are added to CLI11 directly rather than through `sub`, so no spec entry is
    // made for them here and the const `spec` answers with an empty one.
    for (CLI::App *app : groups) {
        CLI::App *help = app->add_subcommand(
            "help", "Print this message or the help of the given subcommand(s)");
        help->add_option("command")
            ->expected(1, CLI::detail::expected_max_vector_size)
            ->allow_extra_args();
    }
}

ArgSpec &CommandBuilder::option(const std::string &names, const std::string &id,
                                const std::string &value_name, ValueKind kind,
                                const std::string &help) {
    ArgSpec &a = g_.spec(app_).args.emplace_back();
    a.id = id;
    a.value_name = value_name;
    a.kind = kind;
    a.help = help;
    for (const auto &n : CLI::detail::split(names, ',')) {
        // The double dash is tested first because "--message" also starts with a single one. The
        // names "-m,--message" are stored as "m" and "message", without dashes.
        if (n.rfind("--", 0) == 0)
            a.long_name = n.substr(2);
        else if (n.rfind("-", 0) == 0)
            a.short_name = n.substr(1);
    }
    if (kind == ValueKind::flag) {
        // "{present}" is what a bare flag yields; any --flag=value is refused by CLI11.
        a.option = app_.add_flag(names + "{present}")->disable_flag_override();
    } else {
        // A minimum of 0 keeps CLI11 from swallowing a following option as the value; a bare
        // option then yields "", and empty values given on purpose arrive as a marker.
        a.option = app_.add_option(names)->expected(0, 1)->multi_option_policy(
            CLI::MultiOptionPolicy::TakeAll);
    }
    // Callers set `required`, `conflicts` and the like through this reference. CLI11 is not told
    // of them; it knows only the names and how many words to take.
    return a;
}

ArgSpec &CommandBuilder::flag(const std::string &names, const std::string &id,
                              const std::string &help) {
    return option(names, id, "", ValueKind::flag, help);
}

ArgSpec &CommandBuilder::positional(const std::string &id, const std::string &value_name,
                                    ValueKind kind, const std::string &help) {
    ArgSpec &a = g_.spec(app_).args.emplace_back();
    a.id = id;
    a.value_name = value_name;
    a.kind = kind;
    a.help = help;
    // A name without dashes makes a CLI11 positional, so the id serves as its name there. Both
    // option names stay empty, which is how ArgSpec recognizes a positional.
    a.option = app_.add_option(id);
    return a;
}

ArgSpec &CommandBuilder::rest(const std::string &id, const std::string &value_name, ValueKind kind,
                              const std::string &help) {
    ArgSpec &a = positional(id, value_name, kind, help);
    a.rest = true;
    // Widens the single-word positional made above. The minimum of 1 counts only once a word is
    // given, as the option is not marked required in CLI11.
    a.option->expected(1, CLI::detail::expected_max_vector_size)->allow_extra_args();
    return a;
}

Grammar::Grammar(const std::string &name, const std::string &about, EnvLookup env)
    : root_(std::make_unique<CLI::App>(about, name)), env_(std::move(env)) {
    // -h gives the short help, --help the long one; both stop parsing before requirements.
    root_->set_help_flag("-h", "Print help");
    root_->set_help_all_flag("--help", "Print help");
    // Creates the root's entry, as `sub` does for the commands below it.
    specs_[root_.get()];
}

const CommandSpec &Grammar::spec(const CLI::App &app) const {
    // Static, because a reference to it is returned. A const lookup cannot insert an entry for an
    // unknown command.
    static const CommandSpec none;
    auto it = specs_.find(&app);
    return it == specs_.end() ? none : it->second;
}

// ---- matches ------------------------------------------------------------------------------

void Matches::set(const std::string &id, std::vector<std::string> values) {
    // Replaces earlier values instead of adding to them, so all values of an id must come in one
    // call.
    values_[id] = std::move(values);
}

bool Matches::contains(const std::string &id) const {
    // A flag recorded as false counts as not contained, though its id is present in the map.
    if (auto f = flags_.find(id); f != flags_.end())
        return f->second;
    return values_.find(id) != values_.end();
}

// Null stands for both an absent id and an empty list, so `text` can take the first element
// without a further test. The pointer refers into this object and must not outlive it.
const std::vector<std::string> *Matches::values(const std::string &id) const {
    auto it = values_.find(id);
    return it == values_.end() || it->second.empty() ? nullptr : &it->second;
}

// Only the first of several values is returned. An empty string still counts as a value.
std::optional<std::string> Matches::text(const std::string &id) const {
    auto v = values(id);
    return v ? std::optional<std::string>(v->front()) : std::nullopt;
}

ReadResult<std::string> Matches::required_text(const std::string &id) const {
    if (auto v = text(id))
        return *v;
    return missing_required(id);
}

namespace {
// Uses the same parser as `check_value`, so a checked text cannot fail here. The throw marks a
// programming error, such as reading an argument declared as text through `uuid`.
Uuid checked_uuid(const std::string &text) {
    auto r = parse_uuid_arg(text);
    if (!r)
        throw std::logic_error("unchecked UUID value reached a reader: " + text);
    return *r;
}
std::uint64_t checked_number(const std::string &text) {
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The end test refuses partly read text: "12x" stops at the x and throws rather than yielding
    // 12.
    if (ec != std::errc() || p != text.data() + text.size())
        throw std::logic_error("unchecked number reached a reader: " + text);
    return n;
}
} // namespace

std::optional<Uuid> Matches::uuid(const std::string &id) const {
    auto v = text(id);
    return v ? std::optional<Uuid>(checked_uuid(*v)) : std::nullopt;
}

ReadResult<Uuid> Matches::required_uuid(const std::string &id) const {
    if (auto v = uuid(id))
        return *v;
    return missing_required(id);
}

// The result is 64 bits wide whatever the declared kind. A caller that narrows it relies on the
// u16 or u32 bound tested by `check_value`.
std::optional<std::uint64_t> Matches::number(const std::string &id) const {
    auto v = text(id);
    return v ? std::optional<std::uint64_t>(checked_number(*v)) : std::nullopt;
}

ReadResult<std::uint64_t> Matches::required_number(const std::string &id) const {
    if (auto v = number(id))
        return *v;
    return missing_required(id);
}

std::vector<std::string> Matches::texts(const std::string &id) const {
    auto v = values(id);
    return v ? *v : std::vector<std::string>{};
}

std::vector<Uuid> Matches::uuids(const std::string &id) const {
    std::vector<Uuid> out;
    for (const auto &t : texts(id))
        out.push_back(checked_uuid(t));
    return out;
}

// Unlike the optional readers, this tells a flag that is off from one never recorded: the first
// gives false, the second an error.
ReadResult<bool> Matches::flag(const std::string &id) const {
    auto f = flags_.find(id);
    if (f == flags_.end())
        return missing_required(id);
    return f->second;
}

// ---- value checks -------------------------------------------------------------------------

namespace {

// Returns the reason for refusal, or nullopt when the text is accepted.
std::optional<std::string> check_number(const std::string &text, std::uint64_t max) {
    if (text.empty())
        return "cannot parse integer from empty string";
    // Refuses signs and spaces too, so "+5" and "-1" fail here. After this loop only overflow can
    // make the conversion fail.
    for (char c : text)
        if (c < '0' || c > '9')
            return "invalid digit found in string";
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc::result_out_of_range || p != text.data() + text.size())
        return max == std::numeric_limits<std::uint64_t>::max()
                   ? std::optional<std::string>("number too large to fit in target type")
                   : fmt::format("{} is not in 0..={}", text, max);
    // Catches what fits 64 bits but not the kind: 70000 is refused for u16, whose maximum is
    // 65535. It can never hold for u64.
    if (n > max)
        return fmt::format("{} is not in 0..={}", text, max);
    return std::nullopt;
}

} // namespace

boost::system::result<Uuid, std::string> parse_uuid_arg(std::string_view text) {
    auto r = protocol::parse_uuid(text);
    if (!r)
        return r.error().message;
    return *r;
}

std::optional<std::string> check_value(const ArgSpec &spec, const std::string &text) {
    switch (spec.kind) {
    case ValueKind::text:
    case ValueKind::path:
    case ValueKind::flag:
        return std::nullopt;
    case ValueKind::uuid: {
        auto r = parse_uuid_arg(text);
        return r ? std::nullopt : std::optional<std::string>(r.error());
    }
    case ValueKind::u16:
        return check_number(text, std::numeric_limits<std::uint16_t>::max());
    case ValueKind::u32:
        return check_number(text, std::numeric_limits<std::uint32_t>::max());
    case ValueKind::u64:
        return check_number(text, std::numeric_limits<std::uint64_t>::max());
    case ValueKind::choice:
        // The comparison is case-sensitive, and a spec with no choices refuses every text.
        for (const auto &c : spec.choices)
            if (c == text)
                return std::nullopt;
        return std::string(); // the report lists the possible values instead of a reason
    }
    return std::nullopt;
}

} // namespace zuvo::client
