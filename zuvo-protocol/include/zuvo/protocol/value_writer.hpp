// Records as generic JSON values, the form the desktop application hands to its user interface.
// Every object keeps its members in ascending byte order of their keys, so the text later made
// from the value lists them in that order; the field write rules apply as in the text writer.
// 32-bit floats are widened to 64 bits, and a float that is not finite becomes null.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <boost/json/value.hpp>

#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo::protocol {

template <class T> boost::json::value to_json_value(const T& x);

namespace detail {

using ValueMembers = std::vector<std::pair<std::string_view, boost::json::value>>;

// An object holding `members` in ascending byte order of their keys.
boost::json::value sorted_object(ValueMembers& members);

// A copy of a generic value whose objects, at every depth, are in ascending key order, and
// whose numbers that are not finite are null.
boost::json::value sorted_copy(const boost::json::value& v);

template <WireRecord T> void append_value_members(ValueMembers& out, const T& v) {
    apply_fields(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& m = v.*f.member;
                    if (f.write == WriteRule::omit_when_none && is_none(m))
                        return;
                    if (f.write == WriteRule::omit_when_empty && is_empty(m))
                        return;
                    if (f.write == WriteRule::omit_when_false && is_false(m))
                        return;
                    out.emplace_back(f.key, to_json_value(m));
                }(),
                ...);
        },
        T::fields());
}

} // namespace detail

template <class T> boost::json::value to_json_value(const T& x) {
    using boost::json::value;
    if constexpr (std::is_same_v<T, bool>) {
        return value(x);
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_unsigned_v<T>)
            return value(static_cast<std::uint64_t>(x));
        else
            return value(static_cast<std::int64_t>(x));
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(x))
            return value(nullptr);
        return value(static_cast<double>(x));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return value(std::string_view(x));
    } else if constexpr (std::is_same_v<T, Uuid>) {
        return value(x.to_string());
    } else if constexpr (std::is_same_v<T, Timestamp>) {
        return value(format_rfc3339(x));
    } else if constexpr (std::is_same_v<T, Bytes>) {
        std::string s;
        base64::encode_append(s, x);
        return value(s);
    } else if constexpr (std::is_same_v<T, boost::json::value>) {
        return detail::sorted_copy(x);
    } else if constexpr (detail::is_optional<T>::value) {
        return x ? to_json_value(*x) : value(nullptr);
    } else if constexpr (detail::is_vector<T>::value) {
        boost::json::array a;
        a.reserve(x.size());
        for (const auto& e : x)
            a.push_back(to_json_value(e));
        return a;
    } else if constexpr (detail::is_map<T>::value) {
        // std::map already yields its keys in ascending byte order.
        boost::json::object o;
        o.reserve(x.size());
        for (const auto& [k, e] : x)
            o.emplace(k, to_json_value(e));
        return o;
    } else if constexpr (WireEnum<T>) {
        return value(enum_text(x));
    } else if constexpr (WireUnion<T>) {
        return std::visit(
            [](const auto& alt) {
                using A = std::remove_cvref_t<decltype(alt)>;
                detail::ValueMembers members;
                members.emplace_back(T::union_info.tag_key, value(A::tag));
                detail::append_value_members(members, alt);
                return detail::sorted_object(members);
            },
            x.value);
    } else if constexpr (WireRecord<T>) {
        detail::ValueMembers members;
        detail::append_value_members(members, x);
        return detail::sorted_object(members);
    } else {
        static_assert(sizeof(T) == 0, "no JSON value form for this type");
    }
}

} // namespace zuvo::protocol
