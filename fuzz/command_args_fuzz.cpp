// Fuzzes the readers of the desktop commands' arguments with the argument lists of the command
// table, each read from whatever JSON the page could send, or from a call that carried a bytes
// payload. Reading never crashes; a refusal is the uniform text naming the first argument, in
// the command's order, that cannot be read; an accepted call had every required key, and each
// value read writes out as JSON that reads back the same (where it holds no fractional or
// out-of-range number: the JSON parser reads those only to within a unit in the last place).
#include "commands/args.hpp"
#include "commands/records.hpp"
#include "local/profiles.hpp"
#include "local/project_data.hpp"

#include <zuvo/protocol/chat.hpp>
#include <zuvo/protocol/preferences.hpp>
#include <zuvo/protocol/session.hpp>
#include <zuvo/protocol/ssh.hpp>
#include <zuvo/protocol/updates.hpp>
#include <zuvo/protocol/wire.hpp>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace zuvo::app::commands;
namespace protocol = zuvo::protocol;

constexpr std::string_view command = "fuzz_command";

bool holds_double(const boost::json::value& v) {
    if (v.is_double())
        return true;
    if (const auto* a = v.if_array())
        return std::any_of(a->begin(), a->end(), holds_double);
    if (const auto* o = v.if_object())
        return std::any_of(o->begin(), o->end(), [](const auto& m) { return holds_double(m.value()); });
    return false;
}

// The value writes out and reads back the same.
template <class T> void round_trip(const T& v) {
    auto again = protocol::from_value<T>(boost::json::parse(protocol::to_json(v)));
    if (!again || !(*again == v))
        __builtin_trap();
}

template <class S> void check_value(const Call& c, const S& spec, const typename S::value_type& v) {
    const boost::json::value* given = c.args->if_contains(spec.key);
    if (given && holds_double(*given))
        return;
    if constexpr (S::optional) {
        if (v.has_value() != (given && !given->is_null()))
            __builtin_trap();
        if (v)
            round_trip(*v);
    } else {
        if (!given)
            __builtin_trap();
        round_trip(v);
    }
}

template <class... S> void check(const Call& c, const S&... specs) {
    ArgValues<S...> values;
    const auto err = read_args(c, values, specs...);
    if (!err) {
        if (!c.args)
            __builtin_trap(); // a bytes payload has no arguments to read
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (check_value(c, specs, std::get<I>(values)), ...);
        }(std::index_sequence_for<S...>{});
        return;
    }
    // The text names an argument of the list, and it is the first one that fails alone.
    bool named = false, earlier_failed = false;
    auto one = [&](const auto& spec) {
        if (named)
            return;
        typename std::decay_t<decltype(spec)>::value_type v;
        const auto alone = read_arg(c, spec, v);
        const std::string prefix = "invalid args `" + std::string(spec.key) + "` for command `" +
                                   std::string(command) + "`: ";
        if (err->starts_with(prefix)) {
            named = true;
            if (!alone || *alone != *err)
                __builtin_trap();
        } else if (alone) {
            earlier_failed = true;
        }
    };
    (one(specs), ...);
    if (!named || earlier_failed)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const auto list = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    Call c{std::string(command), std::nullopt};
    if (!text.empty()) {
        boost::system::error_code ec;
        auto v = boost::json::parse(text, ec);
        if (ec)
            return 0;
        // As the dispatcher does: anything but an object carries no arguments.
        c.args = v.is_object() ? std::move(v.get_object()) : boost::json::object{};
    }
    switch (list % 8) {
    case 0:
        check(c, Req<Text>{"projectId"}, Req<List<Text>>{"paths"}, Req<bool>{"staged"},
              Opt<Text>{"apiKey"});
        break;
    case 1:
        check(c, Req<zuvo::app::ConnectionProfile>{"profile"}, Opt<bool>{"force"});
        break;
    case 2:
        check(c, Req<List<zuvo::app::ProjectRunnerEntry>>{"entries"},
              Opt<List<zuvo::app::ProjectCommandUsageEntry>>{"usage"});
        break;
    case 3:
        check(c, Opt<List<PeerNodeArg>>{"peerNodes"}, Req<Text>{"token"}, Opt<Text>{"relayUrl"});
        break;
    case 4:
        check(c, Req<protocol::ChatSettings>{"settings"},
              Req<List<protocol::ChatAttachmentInput>>{"attachments"},
              Opt<List<ChatFileUploadInput>>{"files"});
        break;
    case 5:
        check(c, Req<protocol::SshCredential>{"credential"},
              Opt<protocol::SshConnection>{"connection"});
        break;
    case 6:
        check(c, Req<protocol::RemoteUpdateSettings>{"settings"},
              Opt<protocol::ClusterPreferences>{"preferences"},
              Req<protocol::ChatWorkspaceKind>{"kind"}, Req<protocol::AgentProvider>{"provider"});
        break;
    default:
        check(c, Req<Map<Text>>{"env"}, Opt<Map<Map<Text>>>{"groups"}, Req<List<Json>>{"items"});
        break;
    }
    return 0;
}
