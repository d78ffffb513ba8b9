// Server messages about a node's notes vault: listing, reading, writing, actions, search,
// failures, the vault and OpenRouter settings, and synchronisation runs.
#pragma once

#include <zuvo/protocol/files.hpp>
#include <zuvo/protocol/notes.hpp>
#include <zuvo/protocol/open_router.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::msg {

// The whole vault of one node as one flat list of vault-relative entries. `node_id` repeats the
// request's node (none: the connected node) and is text, never parsed as a UUID; in the array
// form of these messages every position is present, null standing for none.
struct NoteList {
    std::optional<std::string> node_id;
    std::string vault_dir;
    // An empty vault is still a present, empty list, because this member is listed as required
    // below.
    std::vector<FsEntry> entries;
    std::optional<std::int64_t> last_sync_unix; // seconds since 1970; none: never synchronised
    static constexpr std::size_t index = 133;
    static constexpr std::string_view tag = "note_list";
    static constexpr RecordInfo record_info{"ServerMessage::NoteList", true};
    // Pairs each wire name with a pointer to its member. The order of this list is also the order
    // of the positions in the array form, so moving an entry changes that form even though the
    // names stay the same. A member added to the struct but not here takes part in `==` yet stays
    // unknown to code that walks the list.
    static constexpr auto fields() {
        using R = NoteList;
        return FieldList{opt("node_id", &R::node_id), req("vault_dir", &R::vault_dir),
                         req("entries", &R::entries), opt("last_sync_unix", &R::last_sync_unix)};
    }
    // Compares the non-static members in declaration order, so the order of `entries` counts and a
    // `node_id` of none differs from an empty string. It is usable only while the member types
    // have their own `==`.
    friend bool operator==(const NoteList&, const NoteList&) = default;
};

// The text of one note together with the hash a writer has to keep. A later write names that hash
// as its base; if the note has changed in the meantime, the answer is NoteWriteConflict instead of
// NoteSaved.
struct NoteContent {
    std::optional<std::string> node_id;
    std::string path; // as sent; reduce to one safe component before naming a local file
    std::string content;
    std::string sha256; // the base of the next write of this note
    static constexpr std::size_t index = 134;
    static constexpr std::string_view tag = "note_content";
    static constexpr RecordInfo record_info{"ServerMessage::NoteContent", true};
    static constexpr auto fields() {
        using R = NoteContent;
        return FieldList{opt("node_id", &R::node_id), req("path", &R::path),
                         req("content", &R::content), req("sha256", &R::sha256)};
    }
    friend bool operator==(const NoteContent&, const NoteContent&) = default;
};

// A vault file delivered as bytes with its media type, for content that need not be valid text.
// The array form matches NoteContent for the first two positions and differs from the third on
// (`data` here, `content` there), so the message kind must be known before the values are read.
struct NoteBinary {
    std::optional<std::string> node_id;
    std::string path; // as sent; reduce to one safe component before naming a local file
    Bytes data;
    std::string mime;
    std::string sha256;
    static constexpr std::size_t index = 135;
    static constexpr std::string_view tag = "note_binary";
    static constexpr RecordInfo record_info{"ServerMessage::NoteBinary", true};
    static constexpr auto fields() {
        using R = NoteBinary;
        return FieldList{opt("node_id", &R::node_id), req("path", &R::path), req("data", &R::data),
                         req("mime", &R::mime), req("sha256", &R::sha256)};
    }
    friend bool operator==(const NoteBinary&, const NoteBinary&) = default;
};

// Confirms a write with the path and hash only. The text is not sent back, so a client that goes
// on editing works from its own copy.
struct NoteSaved {
    std::optional<std::string> node_id;
    std::string path;
    std::string sha256;
    static constexpr std::size_t index = 136;
    static constexpr std::string_view tag = "note_saved";
    static constexpr RecordInfo record_info{"ServerMessage::NoteSaved", true};
    static constexpr auto fields() {
        using R = NoteSaved;
        return FieldList{opt("node_id", &R::node_id), req("path", &R::path),
                         req("sha256", &R::sha256)};
    }
    friend bool operator==(const NoteSaved&, const NoteSaved&) = default;
};

// A refused write: the note changed since the version the write was based on.
struct NoteWriteConflict {
    std::optional<std::string> node_id;
    std::string path;
    // The hash of the note as it stands now, not of the refused text. If a write was based on hash
    // A and the note has since become B, this holds B; the changed text itself is not included and
    // has to be read separately.
    std::string current_sha256;
    static constexpr std::size_t index = 137;
    static constexpr std::string_view tag = "note_write_conflict";
    static constexpr RecordInfo record_info{"ServerMessage::NoteWriteConflict", true};
    static constexpr auto fields() {
        using R = NoteWriteConflict;
        return FieldList{opt("node_id", &R::node_id), req("path", &R::path),
                         req("current_sha256", &R::current_sha256)};
    }
    friend bool operator==(const NoteWriteConflict&, const NoteWriteConflict&) = default;
};

// Reports a note action that succeeded. The message does not say which action it was, so the
// receiver needs `request_id` to find the request it belongs to.
struct NoteActionResult {
    std::optional<std::string> node_id;
    std::string request_id;
    std::string path;
    static constexpr std::size_t index = 138;
    static constexpr std::string_view tag = "note_action_result";
    static constexpr RecordInfo record_info{"ServerMessage::NoteActionResult", true};
    static constexpr auto fields() {
        using R = NoteActionResult;
        return FieldList{opt("node_id", &R::node_id), req("request_id", &R::request_id),
                         req("path", &R::path)};
    }
    friend bool operator==(const NoteActionResult&, const NoteActionResult&) = default;
};

struct NoteSearchResults {
    std::optional<std::string> node_id;
    std::string request_id;
    // Empty when nothing matched; that is a normal result, while a failed search is reported
    // through NoteError.
    std::vector<NoteSearchHit> hits;
    static constexpr std::size_t index = 139;
    static constexpr std::string_view tag = "note_search_results";
    static constexpr RecordInfo record_info{"ServerMessage::NoteSearchResults", true};
    static constexpr auto fields() {
        using R = NoteSearchResults;
        return FieldList{opt("node_id", &R::node_id), req("request_id", &R::request_id),
                         req("hits", &R::hits)};
    }
    friend bool operator==(const NoteSearchResults&, const NoteSearchResults&) = default;
};

// One failure shape for the note requests. Replies such as NoteContent are tied to a path and
// others such as NoteSearchResults to a request id, so both are optional here: match on
// `request_id` when it is set, otherwise on `path`. With neither, only the node is left to
// attribute the failure to.
struct NoteError {
    std::optional<std::string> node_id;
    std::optional<std::string> path;
    std::optional<std::string> request_id;
    std::string message;
    static constexpr std::size_t index = 140;
    static constexpr std::string_view tag = "note_error";
    static constexpr RecordInfo record_info{"ServerMessage::NoteError", true};
    static constexpr auto fields() {
        using R = NoteError;
        return FieldList{opt("node_id", &R::node_id), opt("path", &R::path),
                         opt("request_id", &R::request_id), req("message", &R::message)};
    }
    friend bool operator==(const NoteError&, const NoteError&) = default;
};

// The vault settings of a node; stored keys are reported as flags only.
struct NotesSettings {
    std::optional<std::string> node_id;
    ::zuvo::protocol::NotesSettings settings;
    // The numbers are written out and do not follow from the order of the structs: NoteError has
    // 140 and this message 142, so 141 must not be assumed to be here.
    static constexpr std::size_t index = 142;
    static constexpr std::string_view tag = "notes_settings";
    static constexpr RecordInfo record_info{"ServerMessage::NotesSettings", true};
    static constexpr auto fields() {
        using R = NotesSettings;
        // `settings` has the namespace-level type of the same name. Its declaration above is fully
        // qualified because the bare name inside this struct means the message itself, which
        // cannot contain itself.
        return FieldList{opt("node_id", &R::node_id), req("settings", &R::settings)};
    }
    friend bool operator==(const NotesSettings&, const NotesSettings&) = default;
};

// Separate from NoteError because a settings failure concerns no note: there is no path and no
// request id to match on, only the node.
struct NotesSettingsError {
    std::optional<std::string> node_id;
    std::string message;
    static constexpr std::size_t index = 143;
    static constexpr std::string_view tag = "notes_settings_error";
    static constexpr RecordInfo record_info{"ServerMessage::NotesSettingsError", true};
    static constexpr auto fields() {
        using R = NotesSettingsError;
        return FieldList{opt("node_id", &R::node_id), req("message", &R::message)};
    }
    friend bool operator==(const NotesSettingsError&, const NotesSettingsError&) = default;
};

// The OpenRouter key settings of the connected node; the key itself never travels.
struct OpenRouterSettings {
    ::zuvo::protocol::OpenRouterSettings settings;
    static constexpr std::size_t index = 144;
    static constexpr std::string_view tag = "open_router_settings";
    static constexpr RecordInfo record_info{"ServerMessage::OpenRouterSettings", true};
    static constexpr auto fields() {
        using R = OpenRouterSettings;
        // There is no `node_id` entry, unlike in NotesSettings, so the receiver has to know which
        // node it is connected to.
        return FieldList{req("settings", &R::settings)};
    }
    friend bool operator==(const OpenRouterSettings&, const OpenRouterSettings&) = default;
};

// One synchronisation run; the array form may end after `pushed` or after `last_sync_unix`.
struct NotesSyncResult {
    std::optional<std::string> node_id;
    // The defaults describe a pull that moved nothing. A sender has to set the direction for a
    // push, since a forgotten assignment still gives a valid message.
    NotesSyncDirection direction = NotesSyncDirection::pull;
    std::uint32_t pulled = 0;
    std::uint32_t pushed = 0;
    std::optional<std::int64_t> last_sync_unix;
    std::optional<std::string> error; // present when the run failed
    static constexpr std::size_t index = 145;
    static constexpr std::string_view tag = "notes_sync_result";
    // The second `true` appears on no other message about notes; this is the one whose array form
    // may end early.
    static constexpr RecordInfo record_info{"ServerMessage::NotesSyncResult", true, true};
    static constexpr auto fields() {
        using R = NotesSyncResult;
        // The array form holds four values when it ends after `pushed`, five after
        // `last_sync_unix` and six with `error`. Positions are fixed, so a failed run without a
        // sync time still needs null in fifth place before the error text: [null, direction, 0, 0,
        // null, "text"].
        return FieldList{opt("node_id", &R::node_id),
                         req("direction", &R::direction),
                         req("pulled", &R::pulled),
                         req("pushed", &R::pushed),
                         opt("last_sync_unix", &R::last_sync_unix),
                         opt("error", &R::error)};
    }
    friend bool operator==(const NotesSyncResult&, const NotesSyncResult&) = default;
};

struct NotesS3TestResult {
    std::optional<std::string> node_id;
    // False until set, so a result that was never filled in reads as a failed test. `message` is
    // required in both outcomes.
    bool ok = false;
    std::string message;
    static constexpr std::size_t index = 146;
    static constexpr std::string_view tag = "notes_s3_test_result";
    static constexpr RecordInfo record_info{"ServerMessage::NotesS3TestResult", true};
    static constexpr auto fields() {
        using R = NotesS3TestResult;
        return FieldList{opt("node_id", &R::node_id), req("ok", &R::ok),
                         req("message", &R::message)};
    }
    friend bool operator==(const NotesS3TestResult&, const NotesS3TestResult&) = default;
};

} // namespace zuvo::protocol::msg
