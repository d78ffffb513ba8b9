// Numbered names beside taken ones, and the create and rename that never touch a file that is
// already there.
#include <zuvo/util/file_name.hpp>

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using zuvo::util::create_unique;
using zuvo::util::numbered_name;
using zuvo::util::rename_unique;

namespace file_name_test {

// A .tar.* pair counts as one ending in either case, but other double endings do not, so
// "x.tar.gz.partial" is numbered before ".partial" alone. A leading dot starts no ending, which
// leaves ".env" whole and splits ".tar.gz" before ".gz".
TEST(NumberedName, TheNumberGoesBeforeTheWholeEnding) {
    const struct {
        const char *name;
        int n;
        const char *want;
    } cases[] = {
        {"x.tar.gz", 1, "x (1).tar.gz"},   {"zuvo-9.1.0.tar.gz", 2, "zuvo-9.1.0 (2).tar.gz"},
        {"X.TAR.GZ", 1, "X (1).TAR.GZ"},   {"a.tar.xz", 3, "a (3).tar.xz"},
        {"a.tar.bz2", 1, "a (1).tar.bz2"}, {"my.report.pdf", 1, "my.report (1).pdf"},
        {"zuvo.deb", 1, "zuvo (1).deb"},   {"Zuvo.AppImage", 1, "Zuvo (1).AppImage"},
        {".env", 1, ".env (1)"},           {".env.local", 1, ".env (1).local"},
        {"README", 4, "README (4)"},       {".tar.gz", 1, ".tar (1).gz"},
        {"x.gz", 1, "x (1).gz"},           {"x.tar.gz.partial", 1, "x.tar.gz (1).partial"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(numbered_name(c.name, c.n), c.want) << c.name;
}

TEST(NumberedName, CreateAndRenameTakeTheFirstFreeNameAndLeaveTakenOnes) {
    zuvo::test::TempDir tmp;
    const fs::path d = tmp.path();
    zuvo::test::write_file(d / "x.tar.gz", "the user's");
    zuvo::test::write_file(d / "x.tar.gz.partial", "the user's partial");
    // The link's target does not exist, so a check that follows links would call this name free.
    // It must count as taken, which makes (2) the first free number.
    fs::create_symlink(d / "elsewhere", d / "x.tar.gz (1).partial");

    auto made = create_unique(d, "x.tar.gz.partial", 0600);
    ASSERT_TRUE(made) << made.error().joined();
    EXPECT_EQ(made->second, d / "x.tar.gz (2).partial");
    // The result pairs an open descriptor, which the caller must close, with the path.
    ASSERT_EQ(::write(made->first, "new", 3), 3);
    ::close(made->first);
    EXPECT_EQ(zuvo::test::read_file(d / "x.tar.gz.partial"), "the user's partial");
    EXPECT_FALSE(fs::exists(d / "elsewhere")) << "the planted link was followed";

    const int dir = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    // The number is worked out afresh from the wanted name: x.tar.gz is taken, so the result is "x
    // (1).tar.gz", whatever number the source carried. A plain rename would have replaced the
    // user's file.
    auto named = rename_unique(dir, "x.tar.gz (2).partial", "x.tar.gz");
    ::close(dir);
    ASSERT_TRUE(named) << named.error().joined();
    EXPECT_EQ(*named, "x (1).tar.gz");
    EXPECT_EQ(zuvo::test::read_file(d / "x.tar.gz"), "the user's");
    EXPECT_EQ(zuvo::test::read_file(d / "x (1).tar.gz"), "new");
}

} // namespace file_name_test
