// Key ordering of the JSON values handed to the desktop user interface.
#include <zuvo/protocol/value_writer.hpp>

#include <algorithm>
#include <cmath>

namespace zuvo::protocol::detail {

boost::json::value sorted_object(ValueMembers& members) {
    // string_view comparison is byte-wise (unsigned), which is the order wanted.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    boost::json::object o;
    o.reserve(members.size());
    for (auto& [k, v] : members)
        o.emplace(k, std::move(v));
    return o;
}

boost::json::value sorted_copy(const boost::json::value& v) {
    if (const auto* a = v.if_array()) {
        boost::json::array out;
        out.reserve(a->size());
        for (const auto& e : *a)
            out.push_back(sorted_copy(e));
        return out;
    }
    if (const auto* o = v.if_object()) {
        ValueMembers members;
        members.reserve(o->size());
        for (const auto& m : *o)
            members.emplace_back(m.key(), sorted_copy(m.value()));
        return sorted_object(members);
    }
    if (v.is_double() && !std::isfinite(v.get_double()))
        return nullptr;
    return v;
}

} // namespace zuvo::protocol::detail
