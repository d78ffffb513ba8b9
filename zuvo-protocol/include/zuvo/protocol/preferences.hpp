// User-interface preferences that the cluster keeps on behalf of all its clients.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace zuvo::protocol {

// The preferences, kept without interpretation. `values` is ordered by key, so it is written
// in byte order of the keys whatever the order of reading; a repeated key keeps its later value.
struct ClusterPreferences {
    std::map<std::string, boost::json::value> values;
    std::int64_t updated_at = 0; // the daemon's stamp of the last change; never set here

    static constexpr RecordInfo record_info{"ClusterPreferences"};
    static constexpr auto fields() {
        return FieldList{dflt("values", &ClusterPreferences::values),
                         dflt("updated_at", &ClusterPreferences::updated_at)};
    }
    friend bool operator==(const ClusterPreferences&, const ClusterPreferences&) = default;
};

} // namespace zuvo::protocol
