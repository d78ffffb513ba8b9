// The TypeScript type of each value a command argument is read as, so that the page's command
// declarations come from the same argument specs the readers use. Plain values map to their
// JSON form; records, tagged unions, enumerations and records still pending become named types,
// collected once each in a `TsDefinitions`.
#pragma once

#include "commands/args.hpp"

#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace zuvo::app::commands {

// The named types met so far: name -> its declaration text.
struct TsDefinitions {
    std::map<std::string, std::string> named;

    // Adds `name`; two different declarations under one name are a fault of the table.
    void add(const std::string& name, const std::string& declaration) {
        auto [it, fresh] = named.emplace(name, declaration);
        if (!fresh && it->second != declaration)
            throw std::logic_error("two different types are named " + name);
    }
};

namespace ts_detail {

// "ServerMessage::ClusterConfig" -> "ServerMessage_ClusterConfig".
inline std::string type_name(std::string_view name) {
    std::string out;
    for (char c : name)
        out += (c == ':') ? '_' : c;
    for (std::size_t at; (at = out.find("__")) != std::string::npos;)
        out.erase(at, 1);
    return out;
}

inline bool is_identifier(std::string_view key) {
    if (key.empty() || (key[0] >= '0' && key[0] <= '9'))
        return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '$'))
            return false;
    return true;
}

} // namespace ts_detail

// A property key as TypeScript writes it: bare when it is an identifier, else quoted.
inline std::string ts_key(std::string_view key) {
    if (ts_detail::is_identifier(key))
        return std::string(key);
    std::string out = "'";
    for (char c : key) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

template <class T> struct TsType;

// The type text of T; named types it uses are added to `defs`.
template <class T> std::string ts_type(TsDefinitions& defs) {
    return TsType<T>::text(defs);
}

template <class T> struct TsType {
    static std::string text(TsDefinitions& defs) {
        if constexpr (std::is_same_v<T, bool>) {
            return "boolean";
        } else if constexpr (std::is_arithmetic_v<T>) {
            return "number";
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, protocol::Uuid> ||
                             std::is_same_v<T, protocol::Timestamp> ||
                             std::is_same_v<T, protocol::Bytes>) {
            return "string"; // texts, UUIDs, RFC 3339 times and base64 bytes
        } else if constexpr (std::is_same_v<T, boost::json::value>) {
            return "unknown";
        } else if constexpr (protocol::WireEnum<T>) {
            return enumeration(defs);
        } else if constexpr (protocol::WireUnion<T>) {
            return tagged_union(defs);
        } else if constexpr (protocol::WireRecord<T>) {
            std::string name = ts_detail::type_name(T::record_info.name);
            defs.add(name, "export interface " + name + " " + record_body<T>(defs, ""));
            return name;
        } else {
            static_assert(sizeof(T) == 0, "no TypeScript type for this argument type");
        }
    }

    // `{ key: type, ... }` with `prefix` (the tag of a union alternative) first.
    template <class R> static std::string record_body(TsDefinitions& defs, std::string prefix) {
        std::string out = "{\n" + prefix;
        protocol::apply_fields(
            [&](const auto&... field) {
                ((out += "  " + ts_key(field.key) +
                         (field.presence == protocol::Presence::required ? ": " : "?: ") +
                         member_type(defs, field) + "\n"),
                 ...);
            },
            R::fields());
        return out + "}";
    }

    template <class R, class M>
    static std::string member_type(TsDefinitions& defs, const protocol::Field<R, M>&) {
        return ts_type<M>(defs);
    }

    static std::string enumeration(TsDefinitions& defs) {
        std::string name = ts_detail::type_name(protocol::EnumTraits<T>::name);
        std::string body;
        for (std::string_view text : protocol::EnumTraits<T>::names)
            body += (body.empty() ? "'" : " | '") + std::string(text) + "'";
        defs.add(name, "export type " + name + " = " + body);
        return name;
    }

    static std::string tagged_union(TsDefinitions& defs) {
        std::string name = ts_detail::type_name(T::union_info.name);
        std::string body;
        std::string key = ts_key(T::union_info.tag_key);
        [&]<class... A>(std::variant<A...>*) {
            ((body += "\n  | " + indent(record_body<A>(defs, "  " + key + ": '" +
                                                                 std::string(A::tag) + "'\n"))),
             ...);
        }(static_cast<decltype(T::value)*>(nullptr));
        defs.add(name, "export type " + name + " =" + body);
        return name;
    }

    static std::string indent(const std::string& text) {
        std::string out;
        for (char c : text)
            out += c == '\n' ? std::string("\n  ") : std::string(1, c);
        return out;
    }
};

template <class T> struct TsType<std::optional<T>> {
    static std::string text(TsDefinitions& defs) { return ts_type<T>(defs) + " | null"; }
};

template <class T> struct TsType<std::vector<T>> {
    static std::string text(TsDefinitions& defs) {
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            return "string"; // bytes travel as base64 text
        } else {
            std::string inner = ts_type<T>(defs);
            return inner.find(' ') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
        }
    }
};

template <class T> struct TsType<std::map<std::string, T>> {
    static std::string text(TsDefinitions& defs) {
        return "Record<string, " + ts_type<T>(defs) + ">";
    }
};

} // namespace zuvo::app::commands
