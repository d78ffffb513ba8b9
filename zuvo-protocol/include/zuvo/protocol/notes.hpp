// A node's notes vault: search hits, vault settings and the direction of a synchronisation.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::protocol {

// One match of a notes search, with the lines around it.
struct NoteSearchHit {
    std::string path;         // vault-relative
    std::uint32_t line = 0;   // from 1
    std::uint32_t column = 0; // from 1
    std::string line_text;
    std::vector<std::string> before; // lines directly above, in file order
    std::vector<std::string> after;  // lines directly below, in file order

    static constexpr RecordInfo record_info{"NoteSearchHit"};
    static constexpr auto fields() {
        return FieldList{
            req("path", &NoteSearchHit::path),     req("line", &NoteSearchHit::line),
            req("column", &NoteSearchHit::column), req("line_text", &NoteSearchHit::line_text),
            req("before", &NoteSearchHit::before), req("after", &NoteSearchHit::after)};
    }
    friend bool operator==(const NoteSearchHit&, const NoteSearchHit&) = default;
};

// The vault settings of a node. Stored credentials are reported only as flags.
struct NotesSettings {
    bool configured = false; // a vault is set up at all
    bool enabled = false;    // the configured synchronisation switch
    std::optional<std::string> local_dir;
    std::optional<std::string> user; // none: the daemon's own user
    std::string resolved_dir;        // the vault directory in effect
    std::optional<std::string> bucket;
    std::optional<std::string> endpoint;
    std::optional<std::string> region;
    bool access_key_set = false;
    bool secret_key_set = false;
    std::uint64_t sync_interval_secs = 0;
    bool sync_enabled = false; // synchronisation actually in effect

    static constexpr RecordInfo record_info{"NotesSettings"};
    static constexpr auto fields() {
        return FieldList{req("configured", &NotesSettings::configured),
                         req("enabled", &NotesSettings::enabled),
                         opt("local_dir", &NotesSettings::local_dir),
                         dflt("user", &NotesSettings::user),
                         req("resolved_dir", &NotesSettings::resolved_dir),
                         opt("bucket", &NotesSettings::bucket),
                         opt("endpoint", &NotesSettings::endpoint),
                         opt("region", &NotesSettings::region),
                         req("access_key_set", &NotesSettings::access_key_set),
                         req("secret_key_set", &NotesSettings::secret_key_set),
                         req("sync_interval_secs", &NotesSettings::sync_interval_secs),
                         req("sync_enabled", &NotesSettings::sync_enabled)};
    }
    friend bool operator==(const NotesSettings&, const NotesSettings&) = default;
};

// Which way a vault synchronisation runs.
enum class NotesSyncDirection { pull, push, both };

template <> struct EnumTraits<NotesSyncDirection> {
    static constexpr std::string_view name = "NotesSyncDirection";
    static constexpr std::array<std::string_view, 3> names{"pull", "push", "both"};
};

} // namespace zuvo::protocol
