/*
 * Checks how the last assistant text is taken from a transcript of one JSON value per line, and
 * how the payload naming that transcript is read. The rules for a single line are tested first,
 * then files mixing good, bad and overlong lines, then payloads sent through pipes. An unusable
 * line or payload yields no value instead of an error, whereas a transcript that cannot be opened
 * is an error.
 */
#include "hooks/transcript.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace zuvo::client::hooks {
namespace hooks_test {

using testing::TempDir;
using testing::write_file;

TEST(AssistantText, TheRulesOfOneLine) {
    struct Case {
        const char* name;
        std::string_view line;
        std::optional<std::string> text;
    };
    // The line has to be exactly one JSON object, so a second value after it spoils it. An empty
    // text is a result of its own, distinct from nullopt, and the top-level text is used only when
    // the content yields none.
    const Case cases[] = {
        {"first element with a string text, after a tool call",
         R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"x"},{"text":"A"},{"text":"B"}]}})",
         "A"},
        {"a non-string text is passed over",
         R"({"type":"assistant","message":{"content":[{"text":5},{"text":"B"}]}})", "B"},
        {"content without text falls back to the top-level text",
         R"({"type":"assistant","text":"top","message":{"content":[{"type":"tool_use"}]}})", "top"},
        {"content only a tool call, no top-level text",
         R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})", std::nullopt},
        {"an empty text counts", R"({"type":"assistant","message":{"content":[{"text":""}]}})", ""},
        {"another type", R"({"type":"user","text":"u"})", std::nullopt},
        {"type not a string", R"({"type":1,"text":"u"})", std::nullopt},
        {"not an object", R"(["assistant"])", std::nullopt},
        {"not JSON", R"({"type":"assistant","text":"x")", std::nullopt},
        {"two values", R"({"type":"assistant","text":"x"} {})", std::nullopt},
        {"escaped type", R"({"type":"\u0061ssistant","text":"esc"})", "esc"},
        {"invalid UTF-8", "{\"type\":\"assistant\",\"text\":\"\xff\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assistant_text(c.line), c.text);
    }
}

TEST(Transcript, KeepsTheLastTextAndSkipsBadLines) {
    TempDir dir;
    const auto path = dir.path() / "t.jsonl";
    // "two" has to survive everything after it: a text with broken UTF-8, garbage, a lone tool
    // call, a blank line and a user line. None of these clears the text already held.
    write_file(path,
               "{\"type\":\"assistant\",\"text\":\"one\"}\r\n"
               "\xff\xfe not utf-8 at all\n"
               "{\"type\":\"assistant\",\"text\":\"two\"}\n"
               "{\"type\":\"assistant\",\"text\":\"bad \xc3\"}\n"
               "garbage\n"
               "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\"}]}}\n"
               "\n"
               "{\"type\":\"user\",\"text\":\"question\"}");
    auto r = extract_last_assistant_message(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "two");

    write_file(path, "{\"type\":\"assistant\",\"text\":\"a\"}\n{\"type\":\"assistant\",\"text\":"
                     "\"last, no newline\"}");
    EXPECT_EQ(*extract_last_assistant_message(path), "last, no newline");
    write_file(path, "");
    // The result has two layers: the outer one says whether the file could be opened, the inner
    // one is empty when no line gave a text.
    EXPECT_EQ(*extract_last_assistant_message(path), std::nullopt);
}

TEST(Transcript, MissingFileIsAnErrorNamingThePath) {
    TempDir dir;
    auto r = extract_last_assistant_message(dir.path() / "none.jsonl");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "opening transcript " + (dir.path() / "none.jsonl").string());
}

// A read error ends the scan at once (a folder opens but cannot be read).
TEST(Transcript, ReadErrorEndsTheScan) {
    TempDir dir;
    auto r = extract_last_assistant_message(dir.path());
    // Unlike a missing file, this is a success: the open worked, and the scan just ended with
    // nothing found.
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::nullopt);
}

// Lines longer than the limit are skipped without being held; the lines around them count.
TEST(Transcript, OverlongLinesAreSkippedBothSidesOfTheLimit) {
    TempDir dir;
    const auto path = dir.path() / "t.jsonl";
    const std::string prefix = R"({"type":"assistant","text":")";
    // Builds a line of exactly `size` bytes: the 28-byte prefix, the run of x and the two closing
    // bytes. For 200000 the text is 199970 long.
    auto line_of = [&](std::size_t size) {
        return prefix + std::string(size - prefix.size() - 2, 'x') + "\"}";
    };
    const std::size_t limit = 200000; // spans several read chunks
    // The newline is not counted, so a line of exactly `limit` bytes is still accepted; one byte
    // more is skipped below.
    write_file(path, line_of(limit) + "\n");
    EXPECT_EQ(extract_last_assistant_message(path, limit)->value().size(),
              limit - prefix.size() - 2);
    write_file(path, "{\"type\":\"assistant\",\"text\":\"before\"}\n" + line_of(limit + 1) + "\n");
    EXPECT_EQ(*extract_last_assistant_message(path, limit), "before");
    write_file(path, line_of(limit + 1) + "\n{\"type\":\"assistant\",\"text\":\"after\"}");
    EXPECT_EQ(*extract_last_assistant_message(path, limit), "after");
}

TEST(Transcript, LargeFileKeepsTheLastText) {
    TempDir dir;
    const auto path = dir.path() / "big.jsonl";
    {
        // The enclosing block closes the stream, so all data is in the file before it is read.
        std::ofstream out(path, std::ios::binary);
        const std::string filler =
            R"({"type":"user","message":{"content":[{"type":"tool_result","content":")" +
            std::string(4000, 'y') + "\"}]}}\n";
        for (int i = 0; i < 12000; ++i) { // about 48 MB
            out << filler;
            // Text lines follow the fillers 0, 1000 and so on up to 11000, leaving 999 fillers
            // after the last one.
            if (i % 1000 == 0)
                out << "{\"type\":\"assistant\",\"text\":\"step " << i << "\"}\n";
        }
    }
    EXPECT_EQ(*extract_last_assistant_message(path), "step 11000");
}

TEST(HookPayload, ReadFromAPipe) {
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"trimmed", R"(  {"transcript_path": "  /t x.jsonl \n", "other": 1} )", "/t x.jsonl"},
        {"empty after trimming", R"({"transcript_path": "   "})", std::nullopt},
        {"not a string", R"({"transcript_path": 5})", std::nullopt},
        {"not an object", R"(["/t"])", std::nullopt},
        {"not JSON", "{", std::nullopt},
        {"not UTF-8", "{\"transcript_path\": \"/t\xff\"}", std::nullopt},
        {"empty input", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // These short inputs fit in the pipe's buffer, so the write returns although nobody reads
        // yet. Closing the write end then gives the reader its end of input.
        ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()), ssize_t(c.input.size()));
        ::close(fds[1]);
        // The five seconds are only an upper bound, as the input has already ended.
        EXPECT_EQ(transcript_path_of(read_hook_payload(fds[0], std::chrono::seconds(5))), c.path);
        ::close(fds[0]);
    }
}

// A payload pipe that is never closed does not hold the hook beyond its limit.
TEST(HookPayload, OpenPipeEndsAtTheLimit) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "{}", 2), 2);
    // A complete JSON value has arrived, but the write end is still open. Without an end of input
    // the payload does not count, and the wait gives up after 50 ms.
    EXPECT_EQ(read_hook_payload(fds[0], std::chrono::milliseconds(50)), std::nullopt);
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace zuvo::client::hooks
