/*
 * Builds small /proc look-alikes in a temporary folder and runs the process scan, the `ps` table
 * and the interactive picker against them. A test first writes entries through the fixture, then
 * hands the fixture's root to the code under test, so the machine's real processes play no part.
 * Expected text is compared byte for byte, including column padding. Path shortening and lossy
 * UTF-8 decoding, whose effects also show in the table and the scan, get their own table-driven
 * checks.
 */
#include "commands/processes.hpp"

#include "temp_dir.hpp"
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace zuvo::client {
namespace processes_test {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

using namespace std::string_literals;

// A fake /proc: one folder per entry with a cmdline file and, optionally, a cwd link.
class FakeProc : public ::testing::Test {
protected:
    TempDir tmp;
    // Must stay declared after tmp: members are initialised in declaration order, and this one
    // calls tmp.path().
    fs::path root = tmp.path() / "proc";

    void SetUp() override { fs::create_directories(root); }

    // A missing cmdline leaves the file out altogether, while an empty string creates an empty
    // file; the scan has to cope with both. The cwd text is only a link target, so it need not
    // exist on this machine.
    void add(const std::string &entry, std::optional<std::string> cmdline,
             std::optional<std::string> cwd = std::nullopt) {
        fs::create_directories(root / entry);
        if (cmdline) {
            write_file(root / entry / "cmdline", *cmdline);
        }
        if (cwd) {
            fs::create_symlink(*cwd, root / entry / "cwd");
        }
    }

    std::vector<ClaudeProcess> scan_sorted() {
        auto found = processes::find_claude_processes(root);
        EXPECT_TRUE(found);
        auto list = found.value();
        // Folder iteration has no fixed order, so the result is sorted by pid before it is
        // compared with a fixed list.
        std::sort(list.begin(), list.end(),
                  [](const auto &a, const auto &b) { return a.pid < b.pid; });
        return list;
    }
};

TEST_F(FakeProc, RecognisesAgentsByProgramNameOnly) {
    // The s suffix keeps the embedded NUL bytes that separate arguments; converted from a plain
    // literal, the string would end at the first one and lose --resume.
    add("101", "/usr/local/bin/claude\0--resume\0"s, "/work/a");
    add("102", "claude_code\0\0x\0\0"s); // no cwd link: another user's process
    add("103", "/bin/claude-code\0"s, "/w");
    add("104", "Claude\0"s, "/w");
    add("105", "node\0/usr/lib/claude\0"s, "/w");
    add("106", ""s, "/"); // kernel thread
    add("107", std::nullopt, "/w");
    // Each undecodable byte of the arguments becomes one U+FFFD, so \xff\xfe gives two, and the
    // \xff in the link target gives one.
    add("110", "claude\0\xff\xfe\0"s, "/t/\xff");
    add("self", "claude\0"s, "/w");
    // A leading plus still parses as a number, so this entry is listed as pid 108, while the minus
    // below is refused.
    add("+108", "claude\0"s, "/p");
    add("-109", "claude\0"s, "/w");
    // The largest 32-bit unsigned value is still a pid; the next entry is one above it and must be
    // skipped, not wrapped to 0.
    add("4294967295", "claude\0"s, "/w");
    add("4294967296", "claude\0"s, "/w");
    write_file(root / "version", "not a process");

    const std::vector<ClaudeProcess> expected{
        {101, "/work/a", "/usr/local/bin/claude --resume"},
        {102, std::nullopt, "claude_code x"},
        {108, "/p", "claude"},
        {110, "/t/\xEF\xBF\xBD", "claude \xEF\xBF\xBD\xEF\xBF\xBD"},
        {4294967295u, "/w", "claude"},
    };
    EXPECT_EQ(scan_sorted(), expected);
}

TEST_F(FakeProc, PsPrintsAlignedTable) {
    add("4242", "/opt/claude\0--x\0"s, "/home/user/projects/abcdefghi"); // 29 bytes
    add("7", "claude\0"s);
    std::ostringstream out;
    ASSERT_TRUE(run_ps(out, root));

    const std::string header =
        "PID      WORKING DIR                    COMMAND\n" + std::string(80, '-') + "\n";
    // The 29-byte path loses its first four bytes, "/hom"; "..." and the last 25 bytes make 28,
    // padded to a 31-character column.
    const std::string row_a = "4242     ...e/user/projects/abcdefghi   /opt/claude --x\n";
    const std::string row_b = "7        -                              claude\n";
    // Listing order follows the directory, so accept either order of the two rows.
    EXPECT_TRUE(out.str() == header + row_a + row_b || out.str() == header + row_b + row_a)
        << out.str();
}

TEST_F(FakeProc, PsWithoutAgentsPrintsOnlyANote) {
    add("1", "/sbin/init\0"s, "/");
    std::ostringstream out;
    ASSERT_TRUE(run_ps(out, root));
    EXPECT_EQ(out.str(), "No running Claude processes found.\n");
}

TEST_F(FakeProc, UnlistableRootIsAFailure) {
    std::ostringstream out;
    const auto r = run_ps(out, root / "missing");
    ASSERT_FALSE(r);
    // The outer message is the plain system text for ENOENT, and the table header must not have
    // been printed by then.
    EXPECT_EQ(r.error().message(), std::generic_category().message(ENOENT));
    EXPECT_EQ(out.str(), "");
}

TEST(TruncatePath, KeepsShortPathsAndCutsAtCharacterBoundaries) {
    // 20 + 2 + 24 = 46 bytes. The last 25 start at offset 21, the second byte of the two-byte
    // character, so the cut moves forward to 22 and only the 24 b's remain.
    const std::string multibyte = std::string(20, 'a') + "\xC3\xA9" + std::string(24, 'b');
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {std::string(28, 'x'), std::string(28, 'x')},
        {std::string(4, 'y') + std::string(25, 'x'), "..." + std::string(25, 'x')},
        {multibyte, "..." + std::string(24, 'b')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(truncate_path(c.in), c.out);
    }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    // A broken sequence counts as one part only while its bytes are a valid beginning: E2 82 gives
    // one replacement, but A0 may not follow ED, so those three bytes are replaced one by one.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},         // a whole three-byte character
        {"a\xE2\x82", "a" + r},                   // truncated sequence: one replacement
        {"\x80x", r + "x"},                       // lone continuation byte
        {"\xED\xA0\x80", r + r + r},              // encoded surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},      // beyond U+10FFFF
        {"\xC0\xAF", r + r},                      // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // four-byte character
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
        // Decoding leaves valid text unchanged and alters invalid text, so comparing input with
        // output tells which answer to expect.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST_F(FakeProc, PickPrintsNumberedListAndPrompt) {
    add("7", "claude\0"s, "/w");
    std::istringstream in("1\n");
    std::ostringstream out;
    const auto pid = pick_claude_process_interactively(in, out, root);
    ASSERT_TRUE(pid);
    // The typed 1 is the row number, and the answer is that row's pid, 7.
    EXPECT_EQ(*pid, 7u);
    EXPECT_EQ(out.str(), "Running Claude processes:\n"
                         "  #    PID      WORKING DIR                    COMMAND\n"
                         "  " +
                             std::string(76, '-') +
                             "\n"
                             "  1    7        /w                             claude\n"
                             "\nEnter number to adopt (1-1): ");
}

TEST_F(FakeProc, PickAcceptsOnlyAListedNumber) {
    add("11", "claude\0"s, "/a");
    add("22", "claude\0"s, "/b");
    // Rows follow folder order, so the expected pids come from a scan of the same unchanged tree
    // instead of assuming 11 comes before 22.
    const auto listed = processes::find_claude_processes(root).value();
    ASSERT_EQ(listed.size(), 2u);

    struct Case {
        const char *input;
        int index; // -1: invalid selection
    };
    // Surrounding blanks, a plus sign and a missing final newline are accepted. Zero, numbers past
    // the list, a second word, empty input and a number too long for 64 bits all give the same
    // error.
    const Case cases[] = {
        {"2\n", 1},  {"  2  \n", 1}, {"+2\n", 1},   {"1", 0},
        {"0\n", -1}, {"3\n", -1},    {"two\n", -1}, {"-1\n", -1},
        {"\n", -1},  {"", -1},       {"2 2\n", -1}, {"99999999999999999999999\n", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        std::ostringstream out;
        const auto pid = pick_claude_process_interactively(in, out, root);
        // The prompt is due even when the answer is then refused.
        EXPECT_NE(out.str().find("(1-2): "), std::string::npos);
        if (c.index < 0) {
            ASSERT_FALSE(pid);
            EXPECT_EQ(pid.error().message(), "invalid selection");
        } else {
            ASSERT_TRUE(pid);
            EXPECT_EQ(*pid, listed[c.index].pid);
        }
    }
}

TEST_F(FakeProc, PickWithoutAgentsFailsBeforePrinting) {
    std::istringstream in("1\n");
    std::ostringstream out;
    const auto pid = pick_claude_process_interactively(in, out, root);
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error().message(),
              "no running Claude processes found; use --pid to specify one manually");
    // The list is checked for emptiness before the heading goes out, so the caller sees the error
    // alone.
    EXPECT_EQ(out.str(), "");
}

} // namespace
} // namespace zuvo::client
