// Directory entries, recursive listings, git changes and git actions.
#include "record_cases.hpp"

#include <zuvo/protocol/files.hpp>
#include <zuvo/protocol/git.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace files_test {

using testing::Case;
using testing::error_of;
using testing::read_text;

// The minimal text lists its keys in declaration order, so writing the entry back can be compared
// with the input itself: an absent modified and a false is_symlink_dir must leave no key behind.
TEST(FsEntry, OmittedKeysAndTheirPlace) {
    const std::string minimal = R"({"name":"a","path":"/x/a","kind":"file","size":0})";
    auto e = read_text<FsEntry>(minimal);
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ(e->modified, std::nullopt);
    EXPECT_FALSE(e->is_symlink_dir);
    EXPECT_EQ(to_json(*e), minimal);

    // The keys come in alphabetical order with an explicit null. The output returns to declaration
    // order, and the null time is dropped rather than written as null.
    auto link = read_text<FsEntry>(
        R"({"is_symlink_dir":true,"kind":"symlink","modified":null,"name":"l","path":"/x/l","size":7})");
    ASSERT_TRUE(link) << link.error().message;
    EXPECT_EQ(link->kind, FsEntryKind::symlink);
    EXPECT_EQ(link->modified, std::nullopt);
    EXPECT_EQ(to_json(*link),
              R"({"name":"l","path":"/x/l","kind":"symlink","size":7,"is_symlink_dir":true})");
    // A negative time must be written as it stands, and its key goes between size and
    // is_symlink_dir.
    link->modified = -1700000000;
    EXPECT_EQ(to_json(*link), R"({"name":"l","path":"/x/l","kind":"symlink","size":7,)"
                              R"("modified":-1700000000,"is_symlink_dir":true})");
}

TEST(FsEntry, FormsAndErrors) {
    // In the array form fields go by position, and the last two may be left off, so four elements
    // are enough.
    auto a = read_text<FsEntry>(R"(["a","/x/a","dir",4096])");
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->kind, FsEntryKind::dir);
    EXPECT_EQ(a->size, 4096u);

    // Both length errors give 6, the count with the optional fields, but a short array names the
    // struct while a long one speaks of the sequence. Three elements fail because size, the
    // fourth, is required. A kind may also be written as a one-key map, so {"dir":null} is
    // accepted.
    const Case cases[] = {
        {R"(["a","/x/a","dir"])", "invalid length 3, expected struct FsEntry with 6 elements"},
        {R"(["a","/x/a","dir",1,null,false,0])",
         "invalid length 7, expected 6 elements in sequence"},
        {R"(["a","/x/a","dir",1,5,true])", "<ok>"},
        {R"({"name":"a","path":"p","kind":{"dir":null},"size":1})", "<ok>"},
        {R"({"name":"a","path":"p","kind":"Dir","size":1})",
         "unknown variant `Dir`, expected one of `dir`, `file`, `symlink`"},
        {R"({"name":"a","path":"p","kind":"directory","size":1})",
         "unknown variant `directory`, expected one of `dir`, `file`, `symlink`"},
        {R"({"name":"a","path":"p","kind":2,"size":1})",
         "invalid type: integer `2`, expected string or map"},
        {R"({"name":"a","path":"p","kind":"file","size":"1"})",
         "invalid type: string \"1\", expected u64"},
        {R"({"name":"a","path":"p","kind":"file","size":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"name":"a","path":"p","kind":"file","size":1,"is_symlink_dir":1})",
         "invalid type: integer `1`, expected a boolean"},
        // With several keys missing, the first in declaration order is named.
        {R"({"size":1,"name":"a"})", "missing field `path`"},
        {R"({"name":"a","name":"b"})", "duplicate field `name`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // error_of gives `<ok>` for a text that reads, so accepted and refused texts can share one
        // table.
        EXPECT_EQ(error_of<FsEntry>(c.json), c.expected);
    }
}

TEST(FsTreeFile, ExtraKeysDroppedBothFieldsRequired) {
    // mtime is no field of this type: reading skips it, which is why the text written back lacks
    // it.
    auto f = read_text<FsTreeFile>(R"({"path":"src/a.cpp","mtime":17,"size":12})");
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(*f, (FsTreeFile{"src/a.cpp", 12}));
    EXPECT_EQ(to_json(*f), R"({"path":"src/a.cpp","size":12})");
    EXPECT_EQ(error_of<FsTreeFile>(R"(["src/a.cpp"])"),
              "invalid length 1, expected struct FsTreeFile with 2 elements");
    EXPECT_EQ(error_of<FsTreeFile>(R"({"path":"p"})"), "missing field `size`");
}

TEST(GitChange, OldPathOnlyWhenGiven) {
    // The status stands before the path here, and the output still puts the path first.
    auto c = read_text<GitChange>(R"({"status":"M","path":"a.txt"})");
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->old_path, std::nullopt);
    EXPECT_EQ(to_json(*c), R"({"path":"a.txt","status":"M"})");

    auto r = read_text<GitChange>(R"(["b.txt","R","a.txt"])");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(to_json(*r), R"({"path":"b.txt","status":"R","old_path":"a.txt"})");

    const Case cases[] = {
        {R"(["a.txt","??"])", "<ok>"},
        {R"(["a.txt"])", "invalid length 1, expected struct GitChange with 3 elements"},
        {R"({"path":"a.txt"})", "missing field `status`"},
        {R"({"path":"a.txt","status":"M","old_path":7})",
         "invalid type: integer `7`, expected a string"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.json);
        EXPECT_EQ(error_of<GitChange>(t.json), t.expected);
    }
}

TEST(GitAction, ExactTextsOnly) {
    auto a = read_text<GitAction>(R"("stage")");
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(*a, GitAction::stage);
    EXPECT_EQ(to_json(GitAction::unstage), R"("unstage")");
    for (const char* text : {R"("Stage")", R"("reset")"}) {
        SCOPED_TRACE(text);
        // Cuts off the JSON quotes: "reset" has 7 characters with them, so 5 are taken from
        // position 1, which leaves the bare word that the error text quotes.
        const std::string word = std::string(text).substr(1, std::strlen(text) - 2);
        EXPECT_EQ(error_of<GitAction>(text),
                  "unknown variant `" + word +
                      "`, expected one of `commit`, `push`, `pull`, `stage`, `unstage`");
    }
}

} // namespace
} // namespace zuvo::protocol
