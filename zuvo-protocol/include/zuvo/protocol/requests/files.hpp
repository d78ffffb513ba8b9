// Requests about files: a project's files (read, chunked reads, write, actions, watching) and
// any path of a node's file system.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zuvo::protocol::request {

// Describes file requests in two parallel families: one addresses a path within a project by
// project_id, the other a path on a node by an optional node_id. Both cover listing, whole and
// chunked reads, text writes, creating, moving, copying, deleting and uploading; watching exists
// for projects, the tree request for nodes. fields() pairs wire names with member pointers, so the
// wire form can be read from that list without an instance. Chunked reads and changes other than
// text writes carry a request_id. The structs hold values without checking them.
struct ListProjectFiles {
    Uuid project_id;
    std::optional<std::string> path; // none: the project's root
    static constexpr std::string_view tag = "list_project_files";
    static constexpr RecordInfo record_info{"ClientMessage::ListProjectFiles", true};
    static constexpr auto fields() {
        using R = ListProjectFiles;
        // This opt() has no omit_when_none(), unlike base_sha256 in the write requests, so the two
        // none values are not treated alike.
        return FieldList{req("project_id", &R::project_id), opt("path", &R::path)};
    }
    // Defaulted equality compares the non-static members in declaration order; tag and record_info
    // take no part. A none path is not equal to a path holding an empty string.
    friend bool operator==(const ListProjectFiles&, const ListProjectFiles&) = default;
};

// Has no offset or length, so it names the file as a whole; asking for a part takes
// ReadProjectFileChunk.
struct ReadProjectFile {
    Uuid project_id;
    std::string path;
    static constexpr std::string_view tag = "read_project_file";
    static constexpr RecordInfo record_info{"ClientMessage::ReadProjectFile", true};
    static constexpr auto fields() {
        using R = ReadProjectFile;
        return FieldList{req("project_id", &R::project_id), req("path", &R::path)};
    }
    friend bool operator==(const ReadProjectFile&, const ReadProjectFile&) = default;
};

// Holds the same members as ReadProjectFile, so the tag and the type are what set a binary read
// apart from a text read.
struct ReadProjectFileBinary {
    Uuid project_id;
    std::string path;
    static constexpr std::string_view tag = "read_project_file_binary";
    static constexpr RecordInfo record_info{"ClientMessage::ReadProjectFileBinary", true};
    static constexpr auto fields() {
        using R = ReadProjectFileBinary;
        return FieldList{req("project_id", &R::project_id), req("path", &R::path)};
    }
    friend bool operator==(const ReadProjectFileBinary&, const ReadProjectFileBinary&) = default;
};

// Asks for one piece of a file. Nothing here remembers progress, so the caller advances offset
// itself: with len 65536, the first three requests use offsets 0, 65536 and 131072.
struct ReadProjectFileChunk {
    // Text supplied by the sender. Left unset it is an empty string, so two requests built that
    // way cannot be told apart by it.
    std::string request_id;
    Uuid project_id;
    std::string path;
    // 64 bits wide, so positions past 4 GiB can be named, while len tops out at 4,294,967,295. In
    // offset + len the shorter operand is widened, so the sum is formed in 64 bits.
    std::uint64_t offset = 0;
    // Zero until set, which describes an empty range; the struct has no special value for the rest
    // of the file.
    std::uint32_t len = 0;
    static constexpr std::string_view tag = "read_project_file_chunk";
    static constexpr RecordInfo record_info{"ClientMessage::ReadProjectFileChunk", true};
    static constexpr auto fields() {
        using R = ReadProjectFileChunk;
        return FieldList{req("request_id", &R::request_id), req("project_id", &R::project_id),
                         req("path", &R::path), req("offset", &R::offset), req("len", &R::len)};
    }
    friend bool operator==(const ReadProjectFileChunk&, const ReadProjectFileChunk&) = default;
};

// Writes a whole file; with a base digest the daemon refuses the write when the file changed.
struct WriteProjectFile {
    Uuid project_id;
    std::string path;
    std::string content;
    // Guards against lost edits. Two editors read version A; the first write turns the file into
    // B, and the second, still carrying the digest of A, is refused. With none there is no
    // expected version to compare.
    std::optional<std::string> base_sha256;
    static constexpr std::string_view tag = "write_project_file";
    static constexpr RecordInfo record_info{"ClientMessage::WriteProjectFile", true};
    static constexpr auto fields() {
        using R = WriteProjectFile;
        // A none digest is left out of the message rather than written as null; the other three
        // entries are required.
        return FieldList{req("project_id", &R::project_id), req("path", &R::path),
                         req("content", &R::content),
                         opt("base_sha256", &R::base_sha256).omit_when_none()};
    }
    friend bool operator==(const WriteProjectFile&, const WriteProjectFile&) = default;
};

// Has no content member, so whatever the file is to hold has to come in a separate request.
struct CreateProjectFile {
    Uuid project_id;
    std::string path;
    std::string request_id;
    static constexpr std::string_view tag = "create_project_file";
    static constexpr RecordInfo record_info{"ClientMessage::CreateProjectFile", true};
    static constexpr auto fields() {
        using R = CreateProjectFile;
        return FieldList{req("project_id", &R::project_id), req("path", &R::path),
                         req("request_id", &R::request_id)};
    }
    friend bool operator==(const CreateProjectFile&, const CreateProjectFile&) = default;
};

// Same members as CreateProjectFile: whether path means a file or a directory is told by the tag,
// not by a flag.
struct CreateProjectDirectory {
    Uuid project_id;
    std::string path;
    std::string request_id;
    static constexpr std::string_view tag = "create_project_directory";
    static constexpr RecordInfo record_info{"ClientMessage::CreateProjectDirectory", true};
    static constexpr auto fields() {
        using R = CreateProjectDirectory;
        return FieldList{req("project_id", &R::project_id), req("path", &R::path),
                         req("request_id", &R::request_id)};
    }
    friend bool operator==(const CreateProjectDirectory&, const CreateProjectDirectory&) = default;
};

// One project_id covers both paths, so a move between two projects cannot be expressed. A rename
// takes the same form, for example from "a.txt" to "b.txt".
struct MoveProjectEntry {
    Uuid project_id;
    // from and to share a type and sit side by side, so swapping them in a positional initializer
    // compiles and reverses the move.
    std::string from;
    std::string to;
    std::string request_id;
    static constexpr std::string_view tag = "move_project_entry";
    static constexpr RecordInfo record_info{"ClientMessage::MoveProjectEntry", true};
    static constexpr auto fields() {
        using R = MoveProjectEntry;
        return FieldList{req("project_id", &R::project_id), req("from", &R::from),
                         req("to", &R::to), req("request_id", &R::request_id)};
    }
    friend bool operator==(const MoveProjectEntry&, const MoveProjectEntry&) = default;
};

// Matches MoveProjectEntry member for member; the tag decides between copying and moving. There is
// no overwrite flag, so the sender cannot say what should happen when the target exists.
struct CopyProjectEntry {
    Uuid project_id;
    std::string from;
    std::string to;
    std::string request_id;
    static constexpr std::string_view tag = "copy_project_entry";
    static constexpr RecordInfo record_info{"ClientMessage::CopyProjectEntry", true};
    static constexpr auto fields() {
        using R = CopyProjectEntry;
        return FieldList{req("project_id", &R::project_id), req("from", &R::from),
                         req("to", &R::to), req("request_id", &R::request_id)};
    }
    friend bool operator==(const CopyProjectEntry&, const CopyProjectEntry&) = default;
};

// Names an entry without saying whether it is a file or a directory, and has no flag for deleting
// recursively.
struct DeleteProjectEntry {
    Uuid project_id;
    std::string path;
    std::string request_id;
    static constexpr std::string_view tag = "delete_project_entry";
    static constexpr RecordInfo record_info{"ClientMessage::DeleteProjectEntry", true};
    static constexpr auto fields() {
        using R = DeleteProjectEntry;
        return FieldList{req("project_id", &R::project_id), req("path", &R::path),
                         req("request_id", &R::request_id)};
    }
    friend bool operator==(const DeleteProjectEntry&, const DeleteProjectEntry&) = default;
};

// Carries the content as Bytes, where WriteProjectFile takes a string. It has no base digest, so a
// sender cannot ask for the write to be refused when the file has changed.
struct UploadProjectFile {
    Uuid project_id;
    std::string path;
    Bytes data;
    std::string request_id;
    static constexpr std::string_view tag = "upload_project_file";
    static constexpr RecordInfo record_info{"ClientMessage::UploadProjectFile", true};
    static constexpr auto fields() {
        using R = UploadProjectFile;
        return FieldList{req("project_id", &R::project_id), req("path", &R::path),
                         req("data", &R::data), req("request_id", &R::request_id)};
    }
    friend bool operator==(const UploadProjectFile&, const UploadProjectFile&) = default;
};

// Names a project and no path, so a watch cannot be limited to one directory. UnwatchProjectFiles
// is the counterpart and takes the same project_id.
struct WatchProjectFiles {
    Uuid project_id;
    static constexpr std::string_view tag = "watch_project_files";
    static constexpr RecordInfo record_info{"ClientMessage::WatchProjectFiles", true};
    static constexpr auto fields() {
        using R = WatchProjectFiles;
        return FieldList{req("project_id", &R::project_id)};
    }
    friend bool operator==(const WatchProjectFiles&, const WatchProjectFiles&) = default;
};

// Identifies what to stop by project_id; there is no watch handle, so the request cannot single
// out one of several watches on the same project.
struct UnwatchProjectFiles {
    Uuid project_id;
    static constexpr std::string_view tag = "unwatch_project_files";
    static constexpr RecordInfo record_info{"ClientMessage::UnwatchProjectFiles", true};
    static constexpr auto fields() {
        using R = UnwatchProjectFiles;
        return FieldList{req("project_id", &R::project_id)};
    }
    friend bool operator==(const UnwatchProjectFiles&, const UnwatchProjectFiles&) = default;
};

// The node file-system requests name the node as an optional UUID; none: the connected node.
struct FsList {
    // Optional as in ListProjectFiles, so a client can ask for a listing before it knows a path on
    // the node.
    std::optional<std::string> path;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "fs_list";
    static constexpr RecordInfo record_info{"ClientMessage::FsList", true};
    static constexpr auto fields() {
        using R = FsList;
        return FieldList{opt("path", &R::path), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const FsList&, const FsList&) = default;
};

// The path is required, unlike in FsList, so the caller must choose where the tree starts. No
// field limits its depth.
struct FsTree {
    std::string path;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "fs_tree";
    static constexpr RecordInfo record_info{"ClientMessage::FsTree", true};
    static constexpr auto fields() {
        using R = FsTree;
        return FieldList{req("path", &R::path), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const FsTree&, const FsTree&) = default;
};

// Node counterpart of ReadProjectFile: with no project_id, the path has no project to be relative
// to.
struct FsReadText {
    std::string path;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "fs_read_text";
    static constexpr RecordInfo record_info{"ClientMessage::FsReadText", true};
    static constexpr auto fields() {
        using R = FsReadText;
        return FieldList{req("path", &R::path), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const FsReadText&, const FsReadText&) = default;
};

// Differs from FsReadText in tag and type alone; the members are the same.
struct FsReadBinary {
    std::string path;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "fs_read_binary";
    static constexpr RecordInfo record_info{"ClientMessage::FsReadBinary", true};
    static constexpr auto fields() {
        using R = FsReadBinary;
        return FieldList{req("path", &R::path), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const FsReadBinary&, const FsReadBinary&) = default;
};

// Node counterpart of ReadProjectFileChunk. Successive pieces of one file must repeat both path
// and node_id, since the same path on another node is a different file.
struct FsReadChunk {
    std::string request_id;
    std::string path;
    // For a file of 150000 bytes read with len 65536, the offsets are 0, 65536 and 131072, and
    // 18928 bytes remain for the last piece.
    std::uint64_t offset = 0;
    std::uint32_t len = 0;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "fs_read_chunk";
    static constexpr RecordInfo record_info{"ClientMessage::FsReadChunk", true};
    static constexpr auto fields() {
        using R = FsReadChunk;
        return FieldList{req("request_id", &R::request_id), req("path", &R::path),
                         req("offset", &R::offset), req("len", &R::len),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const FsReadChunk&, const FsReadChunk&) = default;
};

struct FsWriteText {
    std::string path;
    std::string content;
    // Has the same wire name and the same omission when none as in WriteProjectFile, so both kinds
    // of text write state the expected version alike.
    std::optional<std::string> base_sha256;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "fs_write_text";
    static constexpr RecordInfo record_info{"ClientMessage::FsWriteText", true};
    static constexpr auto fields() {
        using R = FsWriteText;
        // Two kinds of optional entry meet here: base_sha256 is omitted when none, while node_id
        // lacks that mark. Giving node_id the mark too would change the wire form of the request.
        return FieldList{req("path", &R::path), req("content", &R::content),
                         opt("base_sha256", &R::base_sha256).omit_when_none(),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const FsWriteText&, const FsWriteText&) = default;
};

// Unlike FsWriteText, it carries a request_id and no content.
struct FsCreateFile {
    std::string path;
    std::string request_id;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "fs_create_file";
    static constexpr RecordInfo record_info{"ClientMessage::FsCreateFile", true};
    static constexpr auto fields() {
        using R = FsCreateFile;
        return FieldList{req("path", &R::path), req("request_id", &R::request_id),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const FsCreateFile&, const FsCreateFile&) = default;
};

// Has no flag for creating missing parent directories, so the sender cannot express that wish.
struct FsCreateDir {
    std::string path;
    std::string request_id;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "fs_create_dir";
    static constexpr RecordInfo record_info{"ClientMessage::FsCreateDir", true};
    static constexpr auto fields() {
        using R = FsCreateDir;
        return FieldList{req("path", &R::path), req("request_id", &R::request_id),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const FsCreateDir&, const FsCreateDir&) = default;
};

// A single node_id applies to both paths, so a move between two nodes cannot be expressed in one
// request.
struct FsMove {
    std::string from;
    std::string to;
    std::string request_id;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "fs_move";
    static constexpr RecordInfo record_info{"ClientMessage::FsMove", true};
    static constexpr auto fields() {
        using R = FsMove;
        return FieldList{req("from", &R::from), req("to", &R::to),
                         req("request_id", &R::request_id), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const FsMove&, const FsMove&) = default;
};

// As in FsMove, both paths belong to one node. Copying to another node would take a read there and
// an upload here, as separate requests.
struct FsCopy {
    std::string from;
    std::string to;
    std::string request_id;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "fs_copy";
    static constexpr RecordInfo record_info{"ClientMessage::FsCopy", true};
    static constexpr auto fields() {
        using R = FsCopy;
        return FieldList{req("from", &R::from), req("to", &R::to),
                         req("request_id", &R::request_id), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const FsCopy&, const FsCopy&) = default;
};

struct FsDelete {
    std::string path;
    std::string request_id;
    // None does not mean "no target": it selects the connected node, so losing the id on the way
    // points the deletion at a different machine.
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "fs_delete";
    static constexpr RecordInfo record_info{"ClientMessage::FsDelete", true};
    static constexpr auto fields() {
        using R = FsDelete;
        return FieldList{req("path", &R::path), req("request_id", &R::request_id),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const FsDelete&, const FsDelete&) = default;
};

// Has no offset or piece number, unlike FsReadChunk, so the content travels in one request.
struct FsUpload {
    std::string path;
    Bytes data;
    std::string request_id;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "fs_upload";
    static constexpr RecordInfo record_info{"ClientMessage::FsUpload", true};
    static constexpr auto fields() {
        using R = FsUpload;
        return FieldList{req("path", &R::path), req("data", &R::data),
                         req("request_id", &R::request_id), opt("node_id", &R::node_id)};
    }
    // Equality includes request_id: the same upload under ids "1" and "2" compares unequal. To
    // detect repeated content, compare path, data and node_id separately.
    friend bool operator==(const FsUpload&, const FsUpload&) = default;
};

} // namespace zuvo::protocol::request
