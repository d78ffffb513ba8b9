/*
 * Plays the daemon's side of a client artifact download: JSON chunk messages are parsed and
 * dispatched, and the outcome is read from recorded events and from the disk. A download has to be
 * expected for its kind first; its chunks are then appended in order to a partial file, and the
 * last one leads to the size and digest checks and the move to a free final name. Failures arrive
 * as an error event. The fixture keeps state and context alive between chunks. The last test
 * covers the choice of the target folder.
 */
#include "local/artifacts.hpp"
#include "ws/events.hpp"

#include "support.hpp"
#include "ws/support/log_capture.hpp"

#include <zuvo/protocol/base64_bytes.hpp>
#include <zuvo/util/sha256.hpp>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::app {
namespace artifacts_test {

namespace fs = std::filesystem;
using testing::TempDir;

// Gives lower-case hex, the form the download compares with; the digest test below shows that
// upper case is refused.
std::string sha_of(std::string_view s) {
    util::Sha256 h;
    h.update(s);
    return h.finish_hex();
}

// Views the characters without copying them, so the text has to outlive the span.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Stores each event as its name, a space and its serialised payload, so that one string comparison
// covers both the order and the content of events.
struct RecordingSink : EventSink {
    std::vector<std::string> events;
    void emit(std::string name, boost::json::value payload) override {
        events.push_back(name + " " + boost::json::serialize(payload));
    }
    // Runs the callback inside the call, as if the receiver had been ready from the start.
    void when_ready(std::function<void()> ready) override { ready(); }
};

class ArtifactsTest : public ::testing::Test {
protected:
    TempDir tmp;
    // Not created here, so a test can tell from its existence whether a chunk got as far as making
    // it.
    fs::path dir = tmp / "dl";
    testing::FakeHost fake;
    Host host = fake.host();
    AppState state{{}};
    RecordingSink sink;
    // Built from state, sink and host, so it has to stay declared after them: members are
    // initialised in declaration order.
    ws::EventContext ctx{state, sink, host};
    // Whether a chunk at offset 0 is asked for first, as a download request would.
    bool ask = true;

    void SetUp() override {
        // Reads dir when called. Tests put another function here to make the folder fail.
        ctx.artifact_dir = [this]() -> util::Result<fs::path> { return dir; };
    }

    // A chunk message for the test folder, through the dispatcher.
    void chunk(std::string_view name, std::uint64_t offset, std::uint64_t total,
               std::string_view data, std::string_view sha, bool last) {
        // An entry that is already there is left alone, so a second chunk at offset 0 reaches the
        // running download as a restart. Once that has ended, the next offset 0 asks anew.
        if (ask && offset == 0 && !state.artifact_downloads.find("cli"))
            state.artifact_downloads.expect("cli");
        std::string b64;
        protocol::base64::encode_append(b64, bytes(data));
        // Doubled braces are fmt's escape for single ones. The filename is serialised as JSON,
        // which adds its quotes and lets names with control characters or backslashes through
        // intact.
        std::string text = fmt::format(
            R"({{"type":"client_artifact_chunk","kind":"cli","platform":"p","version":"1",)"
            R"("sha256":"{}","filename":{},"total_size":{},"offset":{},"data":"{}","last":{}}})",
            sha, boost::json::serialize(boost::json::value(name)), total, offset, b64, last);
        auto m = protocol::from_str<protocol::ServerMessage>(text);
        // ASSERT_TRUE returns only from this helper; the test that called it goes on.
        ASSERT_TRUE(m) << m.error().message;
        ws::dispatch_event(ctx, std::move(m.value()));
    }
};

TEST_F(ArtifactsTest, ThreeChunksAssembleIntoTheVerifiedFile) {
    const std::string whole = "aaaabbbbcc";
    const auto sha = sha_of(whole);
    // Offsets 0, 4 and 8 follow from the lengths 4, 4 and 2. The first two chunks report the bytes
    // written so far, 4 and then 8; the last gives the finished event in place of a progress one.
    chunk("zuvo-cli", 0, 10, "aaaa", sha, false);
    chunk("zuvo-cli", 4, 10, "bbbb", sha, false);
    chunk("zuvo-cli", 8, 10, "cc", sha, true);
    const auto final_path = dir / "zuvo-cli";
    EXPECT_EQ(sink.events,
              (std::vector<std::string>{
                  R"(zuvo:client-artifact-progress {"filename":"zuvo-cli","kind":"cli","offset":4,"total_size":10})",
                  R"(zuvo:client-artifact-progress {"filename":"zuvo-cli","kind":"cli","offset":8,"total_size":10})",
                  R"(zuvo:client-artifact {"filename":"zuvo-cli","kind":"cli","path":")" +
                      final_path.string() + R"(","sha256":")" + sha + R"("})"}));
    EXPECT_EQ(testing::slurp(final_path), whole);
    EXPECT_FALSE(fs::exists(dir / "zuvo-cli.partial"));
}

// Files the app did not create are neither opened nor replaced: the partial file and the
// final file take the next numbered names. A restart of the app's own download starts its own
// partial file afresh.
TEST_F(ArtifactsTest, NoFileTheAppDidNotCreateIsOpenedOrReplaced) {
    testing::spit(dir / "f.partial", "stale bytes from elsewhere");
    testing::spit(dir / "f", "old");
    chunk("f", 0, 3, "new", sha_of("new"), true);
    EXPECT_EQ(sink.events,
              std::vector<std::string>{
                  R"(zuvo:client-artifact {"filename":"f","kind":"cli","path":")" +
                  (dir / "f (1)").string() + R"(","sha256":")" + sha_of("new") + R"("})"});
    EXPECT_EQ(testing::slurp(dir / "f (1)"), "new");
    EXPECT_EQ(testing::slurp(dir / "f"), "old");
    EXPECT_EQ(testing::slurp(dir / "f.partial"), "stale bytes from elsewhere");
    EXPECT_FALSE(fs::exists(dir / "f (1).partial"));

    sink.events.clear();
    chunk("g.tar.gz", 0, 10, "abcdefgh", "", false);
    // The restart declares 3 bytes after 8 were written. Had the old bytes been kept, both size
    // and digest would be wrong.
    chunk("g.tar.gz", 0, 3, "new", sha_of("new"), true);
    // One progress event from the first attempt and one result from the second: the restart itself
    // raises no error.
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(testing::slurp(dir / "g.tar.gz"), "new");
    EXPECT_FALSE(fs::exists(dir / "g.tar.gz.partial"));
    EXPECT_FALSE(fs::exists(dir / "g.tar.gz (1).partial"));
}

// Chunks nobody asked for write nothing and say so in the log; so do chunks after the asked-for
// download has ended, and a download cannot begin past its first chunk.
TEST_F(ArtifactsTest, ChunksOfADownloadNobodyAskedForAreIgnored) {
    testing::CapturedLog log;
    ask = false;
    chunk("f", 0, 3, "abc", sha_of("abc"), true);
    chunk("f", 3, 6, "def", "", false);
    EXPECT_TRUE(sink.events.empty());
    // Not even the folder is made, so the request is checked before the disk is touched.
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_NE(log.text().find("warning event: ignoring a cli artifact chunk that was not asked "
                              "for offset=0 len=3"),
              std::string::npos)
        << log.text();

    ask = true;
    chunk("f", 0, 3, "abc", sha_of("abc"), true);
    ASSERT_EQ(sink.events.size(), 1u);
    ask = false;
    chunk("f", 0, 3, "xyz", sha_of("xyz"), true); // the download is over
    EXPECT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(testing::slurp(dir / "f"), "abc");
    EXPECT_FALSE(fs::exists(dir / "f (1)"));

    sink.events.clear();
    // Asked for by hand, because chunk() does so only at offset 0.
    state.artifact_downloads.expect("cli");
    chunk("h", 5, 10, "x", "", false);
    EXPECT_EQ(
        sink.events,
        std::vector<std::string>{
            R"(zuvo:client-artifact-error {"kind":"cli","message":"chunk at offset 5 comes before the first chunk"})"});
    EXPECT_FALSE(fs::exists(dir / "h.partial"));
}

// A verified file whose rename fails stays as the partial file (every free name is taken here).
TEST_F(ArtifactsTest, AFailedRenameKeepsTheVerifiedPartialFile) {
    fs::create_directories(dir);
    testing::spit(dir / "f", "taken");
    // Hard links take the 9999 numbered names without writing as many files; with f itself, no
    // name that would be tried is left.
    for (int n = 1; n < 10000; ++n)
        ASSERT_EQ(::link((dir / "f").c_str(), (dir / fmt::format("f ({})", n)).c_str()), 0);
    chunk("f", 0, 4, "abcd", sha_of("abcd"), true);
    // The delimiter x is needed because the message contains a closing parenthesis followed by a
    // quote, which would end a plain raw string.
    EXPECT_EQ(
        sink.events,
        std::vector<std::string>{
            R"x(zuvo:client-artifact-error {"kind":"cli","message":"rename to final path failed: File exists (os error 17)"})x"});
    EXPECT_EQ(testing::slurp(dir / "f.partial"), "abcd");
    EXPECT_EQ(testing::slurp(dir / "f"), "taken");
}

TEST_F(ArtifactsTest, DigestMismatchRemovesThePartialFile) {
    // It has the length of a real digest, so the refusal comes from the comparison, as the message
    // shows.
    const std::string wrong(64, '0');
    chunk("f", 0, 4, "abcd", wrong, true);
    EXPECT_EQ(sink.events,
              std::vector<std::string>{
                  R"(zuvo:client-artifact-error {"kind":"cli","message":"sha256 mismatch (expected )" +
                  wrong + ", got " + sha_of("abcd") + ")\"}"});
    EXPECT_FALSE(fs::exists(dir / "f.partial"));
    EXPECT_FALSE(fs::exists(dir / "f"));
    // An upper-case digest of the right bytes is a mismatch too.
    std::string upper = sha_of("abcd");
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
    // Digits stay as they are.
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    sink.events.clear();
    chunk("f", 0, 4, "abcd", upper, true);
    EXPECT_TRUE(sink.events.at(0).find("sha256 mismatch") != std::string::npos);
}

TEST_F(ArtifactsTest, HostileOffsetsFailAndRemoveThePartialFile) {
    struct Case {
        const char* name;
        std::uint64_t offset, total;
        std::string data;
        std::string message;
    } cases[] = {
        {"gap after the written bytes", 5, 10, "x",
         "chunk at offset 5 does not follow the 2 bytes written so far"},
        {"overlap with the written bytes", 1, 10, "x",
         "chunk at offset 1 does not follow the 2 bytes written so far"},
        {"beyond the declared size", 2, 3, "xy", "chunk at offset 2 of 2 bytes exceeds the size 3"},
        {"offset near the top of the range", 2, 1, "x",
         "chunk at offset 2 of 1 bytes exceeds the size 1"},
    };
    // Each round begins with 2 bytes written, so only offset 2 continues the file. In the third
    // case 2 + 2 exceeds 3. In the fourth the later chunk declares a total of 1, and 2 + 1 exceeds
    // that: the size sent with the chunk at hand counts. A failure ends the download, so the next
    // round can ask again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.events.clear();
        chunk("f", 0, 10, "ab", "", false);
        ASSERT_TRUE(fs::exists(dir / "f.partial"));
        chunk("f", c.offset, c.total, c.data, "", false);
        ASSERT_EQ(sink.events.size(), 2u);
        EXPECT_EQ(sink.events[1], R"(zuvo:client-artifact-error {"kind":"cli","message":")" +
                                      c.message + R"("})");
        EXPECT_FALSE(fs::exists(dir / "f.partial"));
    }
    // The last chunk must complete the declared size, and the file stays in its bounds.
    sink.events.clear();
    // The digest matches the 3 bytes sent, yet the download fails: the size is checked in its own
    // right.
    chunk("f", 0, 5, "abc", sha_of("abc"), true);
    EXPECT_EQ(sink.events.at(0),
              R"(zuvo:client-artifact-error {"kind":"cli","message":"assembled file has 3 bytes, expected 5"})");
    EXPECT_FALSE(fs::exists(dir / "f.partial"));
    EXPECT_FALSE(fs::exists(dir / "f"));
}

TEST_F(ArtifactsTest, HostileNamesTouchNothing) {
    fs::create_directories(dir);
    // Messages are written as they stand in the serialised event: four backslashes in an ordinary
    // literal are two in JSON and one in the text. The name with a NUL gives its length, since a
    // string built from a bare literal would stop there.
    struct Case {
        std::string name, message;
    } cases[] = {
        {"", "artifact has empty filename"},
        {".", "rejecting unsafe artifact filename: ."},
        {"..", "rejecting unsafe artifact filename: .."},
        {"../escape", "rejecting artifact filename with path separator: ../escape"},
        {"a/b", "rejecting artifact filename with path separator: a/b"},
        {"a\\b", "rejecting artifact filename with path separator: a\\\\b"},
        {std::string("a\0b", 3), "rejecting unsafe artifact filename: a\\\\x00b"},
        {"a\x1b[2Jb", "rejecting unsafe artifact filename: a\\\\x1b[2Jb"},
        {"del\x7f", "rejecting unsafe artifact filename: del\\\\x7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        sink.events.clear();
        // Size and digest are right, so only the name can be the reason for the refusal.
        chunk(c.name, 0, 1, "x", sha_of("x"), true);
        ASSERT_EQ(sink.events.size(), 1u);
        EXPECT_EQ(sink.events[0], R"(zuvo:client-artifact-error {"kind":"cli","message":")" +
                                      c.message + R"("})");
    }
    EXPECT_TRUE(fs::is_empty(dir));
    // Joined to the folder, "../escape" would have landed here, beside dl.
    EXPECT_FALSE(fs::exists(tmp / "escape"));
    // A plain name with dots and spaces is fine.
    EXPECT_TRUE(check_artifact_filename("zuvo app 1.2.deb"));
}

// A link or a FIFO in the partial file's place is neither followed, waited on nor removed: the
// download takes the next free name.
TEST_F(ArtifactsTest, LinksInThePartialPlaceAreNotFollowed) {
    fs::create_directories(dir);
    testing::spit(tmp / "victim", "keep");
    fs::create_symlink(tmp / "victim", dir / "f.partial");
    // The target does not exist. Creating a file through the link would make it, which the check
    // on nowhere would notice.
    fs::create_symlink(tmp / "nowhere", dir / "f (1).partial");
    // A blocking open of a FIFO for writing waits for a reader, so a download that opened this one
    // would hang.
    ASSERT_EQ(::mkfifo((dir / "f (2).partial").c_str(), 0600), 0);
    chunk("f", 0, 1, "x", sha_of("x"), true);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_TRUE(sink.events[0].starts_with(R"(zuvo:client-artifact {)")) << sink.events[0];
    // The partial file had to be numbered, but the final name is chosen separately and f itself
    // was free.
    EXPECT_EQ(testing::slurp(dir / "f"), "x");
    EXPECT_EQ(testing::slurp(tmp / "victim"), "keep");
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
    EXPECT_TRUE(fs::is_symlink(dir / "f.partial"));
    EXPECT_TRUE(fs::is_symlink(dir / "f (1).partial"));
    EXPECT_TRUE(fs::is_fifo(dir / "f (2).partial"));
    EXPECT_FALSE(fs::exists(dir / "f (3).partial"));
}

TEST_F(ArtifactsTest, FolderFailuresAreReported) {
    testing::spit(tmp / "file", "x");
    // No folder can be made below a regular file. Only the start of the message is compared, as
    // the rest depends on the path and the system.
    ctx.artifact_dir = [this]() -> util::Result<fs::path> { return tmp / "file" / "sub"; };
    chunk("f", 0, 1, "x", sha_of("x"), true);
    EXPECT_TRUE(sink.events.at(0).starts_with(
        R"(zuvo:client-artifact-error {"kind":"cli","message":"create dir )"));
    // An error from the folder function becomes the event's message unchanged.
    ctx.artifact_dir = []() -> util::Result<fs::path> {
        return util::Error::msg("resolve download dir: no home directory");
    };
    sink.events.clear();
    chunk("f", 0, 1, "x", sha_of("x"), true);
    EXPECT_EQ(sink.events.at(0),
              R"(zuvo:client-artifact-error {"kind":"cli","message":"resolve download dir: no home directory"})");
}

// Sources are added from the weakest to the strongest, and each result replaces the one before, so
// the order of the steps matters.
TEST(ArtifactDir, UserDirectoryThenDownloadsThenTheCacheElseError) {
    TempDir tmp;
    testing::FakeHost fake;
    EXPECT_EQ(resolve_artifact_dir(fake.host()).error().message(),
              "resolve download dir: no home directory");
    fake.home = tmp.path();
    // Without a Downloads folder: the app's cache folder.
    EXPECT_EQ(resolve_artifact_dir(fake.host()).value(), tmp / ".cache" / "zuvo");
    // A relative path is ignored and the default under home stays in force.
    fake.env["XDG_CACHE_HOME"] = "relative/cache";
    EXPECT_EQ(resolve_artifact_dir(fake.host()).value(), tmp / ".cache" / "zuvo");
    fake.env["XDG_CACHE_HOME"] = (tmp / "cache").string();
    EXPECT_EQ(resolve_artifact_dir(fake.host()).value(), tmp / "cache" / "zuvo");
    // Writing a file into it is what creates the Downloads folder.
    testing::spit(tmp / "Downloads" / "x", "");
    EXPECT_EQ(resolve_artifact_dir(fake.host()).value(), tmp / "Downloads");
    // $HOME is replaced by the host's home. Dl does not exist, so a configured folder is taken
    // without looking for it.
    testing::spit(tmp / ".config" / "user-dirs.dirs",
                  "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
    EXPECT_EQ(resolve_artifact_dir(fake.host()).value(), tmp / "Dl");
    // Moves the lookup to another config folder. The earlier file still names Dl, so the new
    // result proves which one was read.
    fake.env["XDG_CONFIG_HOME"] = (tmp / "cfg").string();
    testing::spit(tmp / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
    EXPECT_EQ(resolve_artifact_dir(fake.host()).value(), fs::path("/srv/dl"));
}

} // namespace
} // namespace zuvo::app
