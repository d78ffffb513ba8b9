// What a node reports about its operating system: user accounts, running processes, and the
// outcome of resizing a session's PTY.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::protocol {

// One user account of a node.
struct OsUserInfo {
    std::string username;
    std::optional<std::uint32_t> uid;
    bool is_system = false; // system accounts are left out of the interface's user lists
    std::optional<std::string> home_dir;

    static constexpr RecordInfo record_info{"OsUserInfo"};
    static constexpr auto fields() {
        return FieldList{req("username", &OsUserInfo::username), dflt("uid", &OsUserInfo::uid),
                         dflt("is_system", &OsUserInfo::is_system),
                         dflt("home_dir", &OsUserInfo::home_dir)};
    }
    friend bool operator==(const OsUserInfo&, const OsUserInfo&) = default;
};

// One running process of a node.
struct ProcessInfo {
    std::uint32_t pid = 0;
    std::optional<std::string> working_dir;
    std::optional<std::string> cmdline; // the whole command line as one text

    static constexpr RecordInfo record_info{"ProcessInfo"};
    static constexpr auto fields() {
        return FieldList{req("pid", &ProcessInfo::pid),
                         dflt("working_dir", &ProcessInfo::working_dir),
                         dflt("cmdline", &ProcessInfo::cmdline)};
    }
    friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};

// The outcome of a PTY resize; `applied` and `unchanged` count as success.
enum class PtyResizeStatus { applied, unchanged, not_owner, not_found, failed };

template <> struct EnumTraits<PtyResizeStatus> {
    static constexpr std::string_view name = "PtyResizeStatus";
    static constexpr std::array<std::string_view, 5> names{"applied", "unchanged", "not_owner",
                                                           "not_found", "failed"};
};

} // namespace zuvo::protocol
