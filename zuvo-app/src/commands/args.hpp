// Reading a command's arguments: each by its camel-case key, in the command's order, with the
// strict JSON-value reader of its type. The first argument that cannot be read ends the call
// with the uniform "invalid args" text.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zuvo::app::commands {

// One call as the bridge delivers it.
struct Call {
    std::string name;
    // The argument object; nothing when the call carried a raw byte payload.
    std::optional<boost::json::object> args;
};

// The notations of the command table.
using Text = std::string;
using Json = boost::json::value;
template <class T> using List = std::vector<T>;
template <class T> using Map = std::map<std::string, T>;

// A required argument: absent or of the wrong type (null included) is an error.
template <class T> struct Req {
    std::string_view key;
    using value_type = T;
    static constexpr bool optional = false;
};
// An optional argument: absent or null gives nothing.
template <class T> struct Opt {
    std::string_view key;
    using value_type = std::optional<T>;
    static constexpr bool optional = true;
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);

// Reads one argument into `out`; the error text when it cannot.
template <class S>
std::optional<std::string> read_arg(const Call& c, const S& spec, typename S::value_type& out) {
    if (!c.args)
        return invalid_args(spec.key, c.name, bytes_payload_reason(c.name, spec.key));
    const boost::json::value* v = c.args->if_contains(spec.key);
    if constexpr (S::optional) {
        using T = typename S::value_type::value_type;
        if (!v || v->is_null()) {
            out.reset();
            return std::nullopt;
        }
        auto r = protocol::from_value<T>(*v);
        if (!r)
            return invalid_args(spec.key, c.name, r.error().message);
        out.emplace(std::move(*r));
    } else {
        if (!v)
            return invalid_args(spec.key, c.name, missing_key_reason(c.name, spec.key));
        auto r = protocol::from_value<typename S::value_type>(*v);
        if (!r)
            return invalid_args(spec.key, c.name, r.error().message);
        out = std::move(*r);
    }
    return std::nullopt;
}

template <class... S> using ArgValues = std::tuple<typename S::value_type...>;

// Reads the arguments in order into `out`; stops at the first error and answers its text.
template <class... S>
std::optional<std::string> read_args(const Call& c, ArgValues<S...>& out, const S&... specs) {
    std::optional<std::string> err;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(((err = read_arg(c, specs, std::get<I>(out))).has_value() || ...));
    }
    (std::index_sequence_for<S...>{});
    return err;
}

} // namespace zuvo::app::commands
