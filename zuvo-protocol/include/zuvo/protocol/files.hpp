// What a node reports about its files: directory entries and files of a recursive listing.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::protocol {

enum class FsEntryKind { dir, file, symlink };

template <> struct EnumTraits<FsEntryKind> {
    static constexpr std::string_view name = "FsEntryKind";
    static constexpr std::array<std::string_view, 3> names{"dir", "file", "symlink"};
};

// One entry of a directory listing.
struct FsEntry {
    std::string name;
    std::string path;
    FsEntryKind kind = FsEntryKind::file;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified; // the daemon's time stamp, passed on uninterpreted
    bool is_symlink_dir = false;          // a link whose target is a directory

    // `modified` and `is_symlink_dir` may be left off the end of the array form.
    static constexpr RecordInfo record_info{"FsEntry", false, true};
    static constexpr auto fields() {
        return FieldList{req("name", &FsEntry::name),
                         req("path", &FsEntry::path),
                         req("kind", &FsEntry::kind),
                         req("size", &FsEntry::size),
                         opt("modified", &FsEntry::modified).omit_when_none(),
                         dflt("is_symlink_dir", &FsEntry::is_symlink_dir).omit_when_false()};
    }
    friend bool operator==(const FsEntry&, const FsEntry&) = default;
};

// One file found below a listed directory.
struct FsTreeFile {
    std::string path;
    std::uint64_t size = 0;

    static constexpr RecordInfo record_info{"FsTreeFile"};
    static constexpr auto fields() {
        return FieldList{req("path", &FsTreeFile::path), req("size", &FsTreeFile::size)};
    }
    friend bool operator==(const FsTreeFile&, const FsTreeFile&) = default;
};

} // namespace zuvo::protocol
