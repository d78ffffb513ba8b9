// Requests about a node's notes vault, its settings and synchronisation, and the OpenRouter
// key.
#pragma once

#include <zuvo/protocol/notes.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zuvo::protocol::request {

// The notes requests name the node as optional text; none: the connected node.
struct ListNotes {
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "list_notes";
    static constexpr RecordInfo record_info{"ClientMessage::ListNotes", true};
    static constexpr auto fields() {
        using R = ListNotes;
        // A none node_id is written as null rather than left out, so the choice of the connected
        // node is visible in the message.
        return FieldList{opt("node_id", &R::node_id)};
    }
    friend bool operator==(const ListNotes&, const ListNotes&) = default;
};

// Needs a path but not a node. It has no request_id, so unlike CreateNote it offers no
// sender-chosen id for pairing an answer with it.
struct ReadNote {
    std::string path;
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "read_note";
    static constexpr RecordInfo record_info{"ClientMessage::ReadNote", true};
    static constexpr auto fields() {
        using R = ReadNote;
        return FieldList{req("path", &R::path), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const ReadNote&, const ReadNote&) = default;
};

// Has the same members as ReadNote; only the tag asks for the binary form. Code that picks between
// them has to choose the type, since no flag in the message does it.
struct ReadNoteBinary {
    std::string path;
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "read_note_binary";
    static constexpr RecordInfo record_info{"ClientMessage::ReadNoteBinary", true};
    static constexpr auto fields() {
        using R = ReadNoteBinary;
        return FieldList{req("path", &R::path), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const ReadNoteBinary&, const ReadNoteBinary&) = default;
};

struct WriteNote {
    std::string path;
    // The complete new text as a string. Data that is not text belongs in UploadNote, whose member
    // is Bytes.
    std::string content;
    // Optional, and the only member here whose key disappears when it is none.
    std::optional<std::string> base_sha256;
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "write_note";
    static constexpr RecordInfo record_info{"ClientMessage::WriteNote", true};
    static constexpr auto fields() {
        using R = WriteNote;
        // Two kinds of optional meet here: a none base_sha256 removes its key, while a none
        // node_id is written as null. Writing "a.md" with neither set gives path, content and a
        // null node_id. Keep the two apart when adding a field.
        return FieldList{req("path", &R::path), req("content", &R::content),
                         opt("base_sha256", &R::base_sha256).omit_when_none(),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const WriteNote&, const WriteNote&) = default;
};

// Has no member for text, so the content of a note is sent separately, with WriteNote.
struct CreateNote {
    std::string path;
    // Chosen by the sender as text. The type does not check that it is filled in or unique, so the
    // caller has to see to both.
    std::string request_id;
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "create_note";
    static constexpr RecordInfo record_info{"ClientMessage::CreateNote", true};
    static constexpr auto fields() {
        using R = CreateNote;
        return FieldList{req("path", &R::path), req("request_id", &R::request_id),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const CreateNote&, const CreateNote&) = default;
};

struct UploadNote {
    std::string path;
    // The whole content in one message, as raw bytes; there is no member for a position or a part
    // number.
    Bytes data;
    std::string request_id;
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "upload_note";
    static constexpr RecordInfo record_info{"ClientMessage::UploadNote", true};
    static constexpr auto fields() {
        using R = UploadNote;
        return FieldList{req("path", &R::path), req("data", &R::data),
                         req("request_id", &R::request_id), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const UploadNote&, const UploadNote&) = default;
};

// Shares its three members with CreateNote and CreateFolder, so the tag is all that separates
// removing from creating. Take care with the tag when copying one of these structs.
struct DeleteNote {
    std::string path;
    std::string request_id;
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "delete_note";
    static constexpr RecordInfo record_info{"ClientMessage::DeleteNote", true};
    static constexpr auto fields() {
        using R = DeleteNote;
        return FieldList{req("path", &R::path), req("request_id", &R::request_id),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const DeleteNote&, const DeleteNote&) = default;
};

struct RenameNote {
    // from and to have the same type, so positional initialisation would accept them swapped
    // without a compiler error. Set them by name.
    std::string from;
    std::string to;
    std::string request_id;
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "rename_note";
    static constexpr RecordInfo record_info{"ClientMessage::RenameNote", true};
    static constexpr auto fields() {
        using R = RenameNote;
        return FieldList{req("from", &R::from), req("to", &R::to),
                         req("request_id", &R::request_id), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const RenameNote&, const RenameNote&) = default;
};

// Matches RenameNote member for member, including the order of from and to. Mixing up the two
// types still compiles at a call site that fills members by name, and only the tag differs on the
// wire.
struct CopyNote {
    std::string from;
    std::string to;
    std::string request_id;
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "copy_note";
    static constexpr RecordInfo record_info{"ClientMessage::CopyNote", true};
    static constexpr auto fields() {
        using R = CopyNote;
        return FieldList{req("from", &R::from), req("to", &R::to),
                         req("request_id", &R::request_id), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const CopyNote&, const CopyNote&) = default;
};

// Uses the same path and request_id pair as CreateNote; whether a folder or a note is wanted
// follows from the type, not from the form of the path.
struct CreateFolder {
    std::string path;
    std::string request_id;
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "create_folder";
    static constexpr RecordInfo record_info{"ClientMessage::CreateFolder", true};
    static constexpr auto fields() {
        using R = CreateFolder;
        return FieldList{req("path", &R::path), req("request_id", &R::request_id),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const CreateFolder&, const CreateFolder&) = default;
};

struct SearchNotes {
    std::string query;
    // With two searches under way, different ids let the sender tell which results belong to which
    // query.
    std::string request_id;
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "search_notes";
    static constexpr RecordInfo record_info{"ClientMessage::SearchNotes", true};
    static constexpr auto fields() {
        using R = SearchNotes;
        return FieldList{req("query", &R::query), req("request_id", &R::request_id),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const SearchNotes&, const SearchNotes&) = default;
};

struct GetNotesSettings {
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "get_notes_settings";
    static constexpr RecordInfo record_info{"ClientMessage::GetNotesSettings", true};
    static constexpr auto fields() {
        using R = GetNotesSettings;
        return FieldList{opt("node_id", &R::node_id)};
    }
    friend bool operator==(const GetNotesSettings&, const GetNotesSettings&) = default;
};

// The vault folder and its synchronisation with object storage; the two storage keys are secret.
struct SetNotesSettings {
    // Required like the folder, user, bucket, endpoint, region and interval, so the request states
    // these settings as a whole. To change one of them, fill in the others with their current
    // values first; a default-built struct would send false, empty strings and 0.
    bool enabled = false;
    std::string local_dir;
    std::string user;
    std::string bucket;
    std::string endpoint;
    std::string region;
    // Both keys may be none, in which case each is written as null instead of being left out.
    std::optional<std::string> access_key;
    std::optional<std::string> secret_key;
    // Counted in seconds, so five minutes is 300. The default 0 is passed on as it stands; the
    // type sets no lower limit.
    std::uint64_t sync_interval_secs = 0;
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "set_notes_settings";
    static constexpr RecordInfo record_info{"ClientMessage::SetNotesSettings", true};
    static constexpr auto fields() {
        using R = SetNotesSettings;
        // secret() keeps the two storage keys out of debug output. It is set per field, so any
        // further credential added here needs its own call, or it would be printed like bucket and
        // region.
        return FieldList{req("enabled", &R::enabled),
                         req("local_dir", &R::local_dir),
                         req("user", &R::user),
                         req("bucket", &R::bucket),
                         req("endpoint", &R::endpoint),
                         req("region", &R::region),
                         opt("access_key", &R::access_key).secret(),
                         opt("secret_key", &R::secret_key).secret(),
                         req("sync_interval_secs", &R::sync_interval_secs),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const SetNotesSettings&, const SetNotesSettings&) = default;
};

// Takes no node_id, unlike GetNotesSettings, so the message cannot name a node.
struct GetOpenRouterSettings {
    static constexpr std::string_view tag = "get_open_router_settings";
    static constexpr RecordInfo record_info{"ClientMessage::GetOpenRouterSettings", true};
    static constexpr auto fields() { return FieldList<>{}; }
    friend bool operator==(const GetOpenRouterSettings&, const GetOpenRouterSettings&) = default;
};

struct SetOpenRouterSettings {
    std::optional<std::string> api_key;
    static constexpr std::string_view tag = "set_open_router_settings";
    static constexpr RecordInfo record_info{"ClientMessage::SetOpenRouterSettings", true};
    static constexpr auto fields() {
        using R = SetOpenRouterSettings;
        // A none key is written as null, so the message has the same single key either way.
        // secret() keeps the value out of debug output.
        return FieldList{opt("api_key", &R::api_key).secret()};
    }
    friend bool operator==(const SetOpenRouterSettings&, const SetOpenRouterSettings&) = default;
};

struct SyncNotes {
    NotesSyncDirection direction = NotesSyncDirection::both;
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "sync_notes";
    static constexpr RecordInfo record_info{"ClientMessage::SyncNotes", true};
    static constexpr auto fields() {
        using R = SyncNotes;
        // direction is required, so the default is written out as well and the receiver does not
        // have to assume one.
        return FieldList{req("direction", &R::direction), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const SyncNotes&, const SyncNotes&) = default;
};

// Carries no bucket, endpoint or keys. Those travel in SetNotesSettings, so send that first when
// new values are to be tried.
struct TestNotesS3 {
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "test_notes_s3";
    static constexpr RecordInfo record_info{"ClientMessage::TestNotesS3", true};
    static constexpr auto fields() {
        using R = TestNotesS3;
        return FieldList{opt("node_id", &R::node_id)};
    }
    friend bool operator==(const TestNotesS3&, const TestNotesS3&) = default;
};

} // namespace zuvo::protocol::request
