// Server messages about files: a project's files (listings, reads, chunks, saves, conflicts,
// actions, change pushes) and any path of a node's file system, named by the node.
#pragma once

#include <zuvo/protocol/files.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::msg {

// One directory of a project; `path` is empty for the project's root.
struct ProjectFileList {
    Uuid project_id;
    std::string path;
    std::vector<FsEntry> entries;
    // Numbers run in declaration order, 101 to 106 here and 117 to 132 further down; 107 to 115
    // belong to the git and worktree messages. A new message needs a number that no other message
    // uses.
    static constexpr std::size_t index = 101;
    // The tag is the struct's name in snake case, and record_info holds that name behind
    // "ServerMessage::". Both are written out as text, so renaming the struct changes neither.
    static constexpr std::string_view tag = "project_file_list";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectFileList", true};
    // Ties each wire name to its member through a member pointer. The return type is deduced
    // because it depends on the entries and so differs between records.
    static constexpr auto fields() {
        using R = ProjectFileList;
        // The order matters as much as the names: in the array form a value is known only by its
        // position, so `entries` must stay third. `req` marks a member that has to be present, so
        // an empty directory still sends an empty list.
        return FieldList{req("project_id", &R::project_id), req("path", &R::path),
                         req("entries", &R::entries)};
    }
    // Compares the non-static members in declaration order; the constants above take no part.
    friend bool operator==(const ProjectFileList&, const ProjectFileList&) = default;
};

// A project file read as text, with the digest a later write names as its base.
struct ProjectFileContent {
    Uuid project_id;
    std::string path; // as sent; reduce to one safe component before naming a local file
    // Required, so an empty file is sent as an empty string and not by leaving the member out.
    std::string content;
    // Keep this with the text: a write based on these contents names it, and
    // ProjectFileWriteConflict is the answer if the file has changed since.
    std::string sha256;
    static constexpr std::size_t index = 102;
    static constexpr std::string_view tag = "project_file_content";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectFileContent", true};
    static constexpr auto fields() {
        using R = ProjectFileContent;
        return FieldList{req("project_id", &R::project_id), req("path", &R::path),
                         req("content", &R::content), req("sha256", &R::sha256)};
    }
    friend bool operator==(const ProjectFileContent&, const ProjectFileContent&) = default;
};

// The binary counterpart of ProjectFileContent: the same project, path and digest, but the
// contents are raw bytes and `mime` says what kind of data they are.
struct ProjectFileBinary {
    Uuid project_id;
    std::string path; // as sent; reduce to one safe component before naming a local file
    Bytes data;
    std::string mime;
    std::string sha256;
    static constexpr std::size_t index = 103;
    static constexpr std::string_view tag = "project_file_binary";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectFileBinary", true};
    static constexpr auto fields() {
        using R = ProjectFileBinary;
        return FieldList{req("project_id", &R::project_id), req("path", &R::path),
                         req("data", &R::data), req("mime", &R::mime), req("sha256", &R::sha256)};
    }
    friend bool operator==(const ProjectFileBinary&, const ProjectFileBinary&) = default;
};

// One piece of a project file, answering the chunk request of the same `request_id`.
struct ProjectFileChunk {
    // The only link back to the request. Neither project nor path is repeated here, so the
    // receiver has to remember which file it asked for under this id.
    std::string request_id;
    Bytes data;
    // Position and size are 64 bits wide, so values past 4294967295 still fit. The initialisers
    // keep a default-constructed chunk from holding indeterminate values.
    std::uint64_t offset = 0;
    std::uint64_t total_size = 0;
    // Marks the last piece outright, so the receiver need not work it out. For example, 2 bytes at
    // offset 8 of a total of 10 reach the end, as 8 + 2 = 10.
    bool eof = false;
    static constexpr std::size_t index = 104;
    static constexpr std::string_view tag = "project_file_chunk";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectFileChunk", true};
    static constexpr auto fields() {
        using R = ProjectFileChunk;
        return FieldList{req("request_id", &R::request_id), req("data", &R::data),
                         req("offset", &R::offset), req("total_size", &R::total_size),
                         req("eof", &R::eof)};
    }
    friend bool operator==(const ProjectFileChunk&, const ProjectFileChunk&) = default;
};

// The failing answer to a chunk request. It too is matched by `request_id` alone, so a receiver
// waiting for a piece has to handle both messages, or a failed read leaves it waiting.
struct ProjectFileChunkError {
    std::string request_id;
    std::string message;
    static constexpr std::size_t index = 105;
    static constexpr std::string_view tag = "project_file_chunk_error";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectFileChunkError", true};
    static constexpr auto fields() {
        using R = ProjectFileChunkError;
        return FieldList{req("request_id", &R::request_id), req("message", &R::message)};
    }
    friend bool operator==(const ProjectFileChunkError&, const ProjectFileChunkError&) = default;
};

// A failure tied to a project and path, not to a request. Two pending operations on the same path
// cannot be told apart by it, and it does not name the operation that failed.
struct ProjectFileError {
    Uuid project_id;
    std::string path;
    std::string message;
    static constexpr std::size_t index = 106;
    static constexpr std::string_view tag = "project_file_error";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectFileError", true};
    static constexpr auto fields() {
        using R = ProjectFileError;
        return FieldList{req("project_id", &R::project_id), req("path", &R::path),
                         req("message", &R::message)};
    }
    friend bool operator==(const ProjectFileError&, const ProjectFileError&) = default;
};

// The per-area split of the file messages resumes after the git and worktree messages.

struct ProjectFileSaved {
    Uuid project_id;
    std::string path;
    // The base to name in the next write to this path. A client that goes on using an older digest
    // risks having that write refused as a conflict.
    std::string sha256;
    static constexpr std::size_t index = 117;
    static constexpr std::string_view tag = "project_file_saved";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectFileSaved", true};
    static constexpr auto fields() {
        using R = ProjectFileSaved;
        return FieldList{req("project_id", &R::project_id), req("path", &R::path),
                         req("sha256", &R::sha256)};
    }
    friend bool operator==(const ProjectFileSaved&, const ProjectFileSaved&) = default;
};

// A refused write: the file no longer holds the contents the write was based on.
struct ProjectFileWriteConflict {
    Uuid project_id;
    std::string path;
    // Digest of what the file holds now, not of the refused contents. Say two clients read digest
    // A and the first one saves, giving B; the second then writes with base A and gets B here. The
    // contents are not included, so merging needs a fresh read.
    std::string current_sha256;
    static constexpr std::size_t index = 118;
    static constexpr std::string_view tag = "project_file_write_conflict";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectFileWriteConflict", true};
    static constexpr auto fields() {
        using R = ProjectFileWriteConflict;
        return FieldList{req("project_id", &R::project_id), req("path", &R::path),
                         req("current_sha256", &R::current_sha256)};
    }
    friend bool operator==(const ProjectFileWriteConflict&,
                           const ProjectFileWriteConflict&) = default;
};

// A create, move, copy, delete or upload in a project; `path` is the entry after the action.
struct ProjectFsActionResult {
    Uuid project_id;
    // Matches the reply to its action. The path cannot serve for that: after a move it is the new
    // place, not the one the request started from.
    std::string request_id;
    std::string path;
    static constexpr std::size_t index = 119;
    static constexpr std::string_view tag = "project_fs_action_result";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectFsActionResult", true};
    static constexpr auto fields() {
        using R = ProjectFsActionResult;
        return FieldList{req("project_id", &R::project_id), req("request_id", &R::request_id),
                         req("path", &R::path)};
    }
    friend bool operator==(const ProjectFsActionResult&, const ProjectFsActionResult&) = default;
};

// The failing answer to the same actions. It carries no path, so the receiver has to look up the
// entry under `request_id` in its own records.
struct ProjectFsActionError {
    Uuid project_id;
    std::string request_id;
    std::string message;
    static constexpr std::size_t index = 120;
    static constexpr std::string_view tag = "project_fs_action_error";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectFsActionError", true};
    static constexpr auto fields() {
        using R = ProjectFsActionError;
        return FieldList{req("project_id", &R::project_id), req("request_id", &R::request_id),
                         req("message", &R::message)};
    }
    friend bool operator==(const ProjectFsActionError&, const ProjectFsActionError&) = default;
};

// One directory of a node's file system. `node_id` is text, never parsed as a UUID; `parent` and
// `truncated` are the only members that may be absent.
struct FsListResult {
    std::string node_id;
    std::string path;
    std::optional<std::string> parent;
    std::vector<FsEntry> entries;
    // True when `entries` is not the whole directory, so a name missing from the list may still
    // exist. False when the sender leaves the member out.
    bool truncated = false;
    static constexpr std::size_t index = 121;
    static constexpr std::string_view tag = "fs_list_result";
    // The third argument is set on the records here that have an `opt` member; FsTreeResult has
    // only a `dflt` member and goes without it.
    static constexpr RecordInfo record_info{"ServerMessage::FsListResult", true, true};
    static constexpr auto fields() {
        using R = FsListResult;
        // In the array form `parent` cannot simply be dropped, because the required `entries`
        // behind it is found by position, as the fourth value. Only `truncated`, being last, can
        // be left off the end.
        return FieldList{req("node_id", &R::node_id), req("path", &R::path),
                         opt("parent", &R::parent), req("entries", &R::entries),
                         dflt("truncated", &R::truncated)};
    }
    friend bool operator==(const FsListResult&, const FsListResult&) = default;
};

// Every file below a directory of a node.
struct FsTreeResult {
    std::string node_id;
    std::string path;
    std::vector<FsTreeFile> files;
    // Check this before taking a file's absence from `files` as proof that it does not exist.
    bool truncated = false;
    static constexpr std::size_t index = 122;
    static constexpr std::string_view tag = "fs_tree_result";
    static constexpr RecordInfo record_info{"ServerMessage::FsTreeResult", true};
    static constexpr auto fields() {
        using R = FsTreeResult;
        return FieldList{req("node_id", &R::node_id), req("path", &R::path),
                         req("files", &R::files), dflt("truncated", &R::truncated)};
    }
    friend bool operator==(const FsTreeResult&, const FsTreeResult&) = default;
};

// The node counterpart of ProjectFileContent. The file is named by node and path, and its digest
// serves as the base of a later write, with FsWriteConflict as the refusal.
struct FsTextContent {
    std::string node_id;
    std::string path; // as sent; reduce to one safe component before naming a local file
    std::string content;
    std::string sha256;
    static constexpr std::size_t index = 123;
    static constexpr std::string_view tag = "fs_text_content";
    static constexpr RecordInfo record_info{"ServerMessage::FsTextContent", true};
    static constexpr auto fields() {
        using R = FsTextContent;
        return FieldList{req("node_id", &R::node_id), req("path", &R::path),
                         req("content", &R::content), req("sha256", &R::sha256)};
    }
    friend bool operator==(const FsTextContent&, const FsTextContent&) = default;
};

// Differs from FsTextContent in carrying raw bytes and their MIME type; the digest plays the same
// part.
struct FsBinaryContent {
    std::string node_id;
    std::string path; // as sent; reduce to one safe component before naming a local file
    Bytes data;
    std::string mime;
    std::string sha256;
    static constexpr std::size_t index = 124;
    static constexpr std::string_view tag = "fs_binary_content";
    static constexpr RecordInfo record_info{"ServerMessage::FsBinaryContent", true};
    static constexpr auto fields() {
        using R = FsBinaryContent;
        return FieldList{req("node_id", &R::node_id), req("path", &R::path), req("data", &R::data),
                         req("mime", &R::mime), req("sha256", &R::sha256)};
    }
    friend bool operator==(const FsBinaryContent&, const FsBinaryContent&) = default;
};

// One piece of a node file; unlike the action replies, `request_id` comes before `node_id`.
struct FsChunk {
    std::string request_id;
    std::string node_id;
    Bytes data;
    std::uint64_t offset = 0;
    std::uint64_t total_size = 0;
    bool eof = false;
    static constexpr std::size_t index = 125;
    static constexpr std::string_view tag = "fs_chunk";
    static constexpr RecordInfo record_info{"ServerMessage::FsChunk", true};
    static constexpr auto fields() {
        using R = FsChunk;
        // `request_id` and `node_id` are both strings, so exchanging them here would still decode
        // in the array form, only with the two ids swapped and no type error to show it.
        // FsActionResult has them in the opposite order; do not align the two.
        return FieldList{req("request_id", &R::request_id),
                         req("node_id", &R::node_id),
                         req("data", &R::data),
                         req("offset", &R::offset),
                         req("total_size", &R::total_size),
                         req("eof", &R::eof)};
    }
    friend bool operator==(const FsChunk&, const FsChunk&) = default;
};

// Takes the place of FsChunk when the read fails, with the same leading pair of ids. The path is
// left out here too, so the receiver looks it up under `request_id`.
struct FsChunkError {
    std::string request_id;
    std::string node_id;
    std::string message;
    static constexpr std::size_t index = 126;
    static constexpr std::string_view tag = "fs_chunk_error";
    static constexpr RecordInfo record_info{"ServerMessage::FsChunkError", true};
    static constexpr auto fields() {
        using R = FsChunkError;
        return FieldList{req("request_id", &R::request_id), req("node_id", &R::node_id),
                         req("message", &R::message)};
    }
    friend bool operator==(const FsChunkError&, const FsChunkError&) = default;
};

// Reports a failure by node and path, as ProjectFileError does by project and path; no
// `request_id` says which of several operations on that path it was.
struct FsError {
    std::string node_id;
    std::string path;
    std::string message;
    static constexpr std::size_t index = 127;
    static constexpr std::string_view tag = "fs_error";
    static constexpr RecordInfo record_info{"ServerMessage::FsError", true};
    static constexpr auto fields() {
        using R = FsError;
        return FieldList{req("node_id", &R::node_id), req("path", &R::path),
                         req("message", &R::message)};
    }
    friend bool operator==(const FsError&, const FsError&) = default;
};

// The node counterpart of ProjectFileSaved; its digest replaces the one the client held for this
// path.
struct FsSaved {
    std::string node_id;
    std::string path;
    std::string sha256;
    static constexpr std::size_t index = 128;
    static constexpr std::string_view tag = "fs_saved";
    static constexpr RecordInfo record_info{"ServerMessage::FsSaved", true};
    static constexpr auto fields() {
        using R = FsSaved;
        return FieldList{req("node_id", &R::node_id), req("path", &R::path),
                         req("sha256", &R::sha256)};
    }
    friend bool operator==(const FsSaved&, const FsSaved&) = default;
};

// The refusal that comes instead of FsSaved. Its digest describes the file as it stands, not the
// contents that were to be written.
struct FsWriteConflict {
    std::string node_id;
    std::string path;
    std::string current_sha256;
    static constexpr std::size_t index = 129;
    static constexpr std::string_view tag = "fs_write_conflict";
    static constexpr RecordInfo record_info{"ServerMessage::FsWriteConflict", true};
    static constexpr auto fields() {
        using R = FsWriteConflict;
        return FieldList{req("node_id", &R::node_id), req("path", &R::path),
                         req("current_sha256", &R::current_sha256)};
    }
    friend bool operator==(const FsWriteConflict&, const FsWriteConflict&) = default;
};

// The node counterpart of ProjectFsActionResult, so `path` is again the entry after the action.
struct FsActionResult {
    std::string node_id;
    std::string request_id;
    std::string path;
    static constexpr std::size_t index = 130;
    static constexpr std::string_view tag = "fs_action_result";
    static constexpr RecordInfo record_info{"ServerMessage::FsActionResult", true};
    static constexpr auto fields() {
        using R = FsActionResult;
        return FieldList{req("node_id", &R::node_id), req("request_id", &R::request_id),
                         req("path", &R::path)};
    }
    friend bool operator==(const FsActionResult&, const FsActionResult&) = default;
};

// Has `message` third where FsActionResult has `path`. Both are strings, so the tag or index must
// settle which message this is before the third value can be used.
struct FsActionError {
    std::string node_id;
    std::string request_id;
    std::string message;
    static constexpr std::size_t index = 131;
    static constexpr std::string_view tag = "fs_action_error";
    static constexpr RecordInfo record_info{"ServerMessage::FsActionError", true};
    static constexpr auto fields() {
        using R = FsActionError;
        return FieldList{req("node_id", &R::node_id), req("request_id", &R::request_id),
                         req("message", &R::message)};
    }
    friend bool operator==(const FsActionError&, const FsActionError&) = default;
};

// A push: some files of the project changed; which ones is not said.
struct ProjectFilesChanged {
    // This is all the receiver learns. Any listing, contents or digest it holds for the project
    // may be out of date, and finding out takes new requests.
    Uuid project_id;
    static constexpr std::size_t index = 132;
    static constexpr std::string_view tag = "project_files_changed";
    static constexpr RecordInfo record_info{"ServerMessage::ProjectFilesChanged", true};
    static constexpr auto fields() {
        using R = ProjectFilesChanged;
        return FieldList{req("project_id", &R::project_id)};
    }
    friend bool operator==(const ProjectFilesChanged&, const ProjectFilesChanged&) = default;
};

} // namespace zuvo::protocol::msg
