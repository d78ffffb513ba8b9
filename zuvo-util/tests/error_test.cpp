/*
 * Pins the exact text of errors that carry a chain of causes: the multi-line command-line report,
 * the one-line joined form and the plain list. Chains are built from the root cause outwards and
 * then rendered, so the expected strings fix order, numbering and indentation together.
 */
#include <zuvo/util/error.hpp>

#include <zuvo/protocol/error.hpp>

#include <gtest/gtest.h>

using zuvo::util::Error;

namespace error_test {

// Builds an error from its lines, outermost first.
Error chain_of(std::vector<std::string> outer_first) {
    // Starts at the last line and wraps outwards: {"a", "b", "c"} makes "c", then adds "b", then
    // "a". The list must not be empty, since back() needs an element.
    Error e = Error::msg(outer_first.back());
    for (auto it = outer_first.rbegin() + 1; it != outer_first.rend(); ++it)
        e = std::move(e).context(*it);
    return e;
}

TEST(ErrorTest, CommandLineReport) {
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        std::string expected;
    };
    // One top line and eleven causes, numbered 0 to 10, so the last number has two digits.
    std::vector<std::string> twelve{"top"};
    std::string twelve_text = "Error: top\n\nCaused by:\n";
    for (int i = 0; i < 11; ++i) {
        twelve.push_back("c" + std::to_string(i));
        // Numbers are right-aligned to five columns: four spaces before 9, three before 10.
        twelve_text +=
            (i < 10 ? "    " : "   ") + std::to_string(i) + ": c" + std::to_string(i) + "\n";
    }
    // A single cause gets no number, only four spaces on each of its lines. With several causes, a
    // continuation line is indented by seven, the width of "    0: ", so it lines up with the text
    // above it.
    const Case cases[] = {
        {"no cause", {"error: project not found"}, "Error: error: project not found\n"},
        {"one cause",
         {"invalid node_id - must be a UUID",
          "invalid length: expected length 32 for simple format, found 3"},
         "Error: invalid node_id - must be a UUID\n\nCaused by:\n"
         "    invalid length: expected length 32 for simple format, found 3\n"},
        {"two causes", {"a", "b", "c"}, "Error: a\n\nCaused by:\n    0: b\n    1: c\n"},
        {"eleven causes widen the number", twelve, twelve_text},
        {"multi-line single cause", {"a", "x\ny"}, "Error: a\n\nCaused by:\n    x\n    y\n"},
        {"multi-line numbered cause",
         {"a", "x\ny", "z"},
         "Error: a\n\nCaused by:\n    0: x\n       y\n    1: z\n"},
        {"multi-line outermost stays as it is", {"a\nb"}, "Error: a\nb\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chain_of(c.lines).report(), c.expected);
    }
}

TEST(ErrorTest, OtherRenderingsAndChain) {
    Error e = chain_of({"fetching artifact from https://h/x", "connect failed", "refused"});
    // message() gives the outermost line alone, while joined() and chain() go on to the root.
    EXPECT_EQ(e.message(), "fetching artifact from https://h/x");
    EXPECT_EQ(e.joined(), "fetching artifact from https://h/x: connect failed: refused");
    EXPECT_EQ(e.chain(), (std::vector<std::string>{"fetching artifact from https://h/x",
                                                   "connect failed", "refused"}));

    // Wrapping a shared error leaves the original alone.
    const Error base = Error::msg("root");
    Error wrapped = base.context("outer");
    EXPECT_EQ(base.joined(), "root");
    EXPECT_EQ(wrapped.joined(), "outer: root");

    // A reading error keeps its exact text as the root cause.
    Error read(zuvo::protocol::make_error(zuvo::protocol::ReadErrorKind::missing_field,
                                          "missing field `type`"));
    EXPECT_EQ(std::move(read).context("invalid server message").joined(),
              "invalid server message: missing field `type`");
}

} // namespace
