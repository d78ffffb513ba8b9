/*
 * These tests check the tunnel's frame format in layers: first the decoder fed with hand-built
 * bytes, then the UTF-8 check alone, then the writer and reader as coroutines over streams.
 * Decoder cases go through one table and one feeding loop, so each input is tried under several
 * cuts and must give the same outcome. Two stream doubles stand in for a real connection, one
 * counting what is written and one producing zeros on demand, which puts the size limit within
 * reach at its exact edge. The last test joins a real writer and reader through a pipe smaller
 * than most frames, so both sides must run at once.
 */
#include "support/run.hpp"

#include <zuvo/tunnel/stream.hpp>

#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

namespace zuvo::tunnel {
namespace frame_test {

using test::run;

// Builds the five header bytes by hand, not through FrameWriter, so the tests pin the byte layout
// itself: the kind, then the length with its lowest byte first. For example header(1, 0x10000001)
// gives 01 01 00 00 10.
std::string header(int kind, std::uint32_t len) {
    std::string h(1, static_cast<char>(kind));
    for (int i = 0; i < 4; ++i)
        h += static_cast<char>((len >> (8 * i)) & 0xff);
    return h;
}

// What reading a whole byte string gives: frames, then an error or a clean end.
struct Outcome {
    std::vector<Frame> frames;
    std::optional<IoError> error; // none: clean end
};

// Keeps the frames read before an error, so a case can expect both. The piece size must be above
// zero: with zero the input would never shrink and the loop would not end.
Outcome decode_all(std::string_view bytes, std::size_t piece) {
    Outcome out;
    // One decoder serves the whole input, because a frame cut between two pieces has to be carried
    // over from one call to the next.
    FrameDecoder d;
    while (true) {
        std::string_view in = bytes.substr(0, piece);
        // This only moves the view, so the piece taken above stays valid. Near the end substr
        // returns fewer bytes than asked, hence the size of the piece and not the piece length.
        bytes.remove_prefix(in.size());
        bool fed_all = false;
        // One piece may hold several frames, and decode advances the view it is given. It is
        // called again until it returns neither a frame nor an error, which means it needs more
        // bytes.
        while (!fed_all) {
            auto step = d.decode(in);
            if (auto* f = std::get_if<Frame>(&step)) {
                out.frames.push_back(std::move(*f));
            } else if (auto* e = std::get_if<IoError>(&step)) {
                out.error = *e;
                return out;
            } else {
                fed_all = true;
            }
        }
        // Only after the last piece can the decoder tell a clean end from a cut one: end() gives
        // an error if the bytes stopped inside a frame.
        if (bytes.empty()) {
            out.error = d.end();
            return out;
        }
    }
}

// Every reading rule, fed whole and one byte at a time: the decoder must not depend on how the
// bytes are cut.
TEST(FrameDecoder, ReadsFramesAndRefusesBadOnes) {
    using namespace frame;
    const IoErrorKind data = IoErrorKind::invalid_data, eof = IoErrorKind::unexpected_eof;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Frame> frames;
        std::optional<IoError> error;
    };
    // The case one over the limit supplies a single payload byte, so its error must come from the
    // length field alone, not from waiting for the payload. Strings with a zero byte are given an
    // explicit size, since a plain literal would stop there.
    const std::vector<Case> cases = {
        {"empty text", header(0, 0), {Text{""}}, {}},
        {"every kind",
         header(0, 2) + "hi" + header(1, 3) + std::string("\0\xff\x01", 3) + header(2, 1) + "p" +
             header(3, 1) + "q" + header(4, 0),
         {Text{"hi"}, Binary{std::string("\0\xff\x01", 3)}, Ping{"p"}, Pong{"q"}, Close{}},
         {}},
        {"close payload dropped", header(4, 2) + "xy" + header(0, 1) + "a", {Close{}, Text{"a"}},
         {}},
        {"multi-byte text", header(0, 6) + "\xc3\xa9\xe2\x82\xac!", {Text{"\xc3\xa9\xe2\x82\xac!"}},
         {}},
        {"unknown kind after its payload", header(1, 1) + "b" + header(5, 10) + "0123456789",
         {Binary{"b"}}, IoError{data, "unknown tunnel frame tag 5"}},
        {"kind 255", header(255, 0), {}, IoError{data, "unknown tunnel frame tag 255"}},
        {"one over the limit", header(1, 0x10000001) + "x", {},
         IoError{data, "tunnel frame of 268435457 bytes exceeds limit"}},
        {"largest length field", header(1, 0xffffffff), {},
         IoError{data, "tunnel frame of 4294967295 bytes exceeds limit"}},
        {"ends inside the length", header(0, 1).substr(0, 4), {},
         IoError{eof, "failed to fill whole buffer"}},
        {"ends after the kind", header(0, 1).substr(0, 1), {},
         IoError{eof, "failed to fill whole buffer"}},
        {"ends inside the payload", header(1, 4) + "abc", {},
         IoError{eof, "tunnel frame truncated mid-payload"}},
        {"text not UTF-8", header(0, 3) + "a\xff" "b", {},
         IoError{data, "invalid utf-8 sequence of 1 bytes from index 1"}},
        {"text with a cut sequence", header(0, 2) + "a\xe2", {},
         IoError{data, "incomplete utf-8 byte sequence from index 1"}},
    };
    for (const auto& c : cases) {
        // The header is five bytes, so pieces of 1 and 3 both cut through it, while the last size
        // exceeds the input and feeds it all at once.
        for (std::size_t piece : {std::size_t(1), std::size_t(3), c.bytes.size() + 1}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            auto out = decode_all(c.bytes, piece);
            EXPECT_EQ(out.frames, c.frames);
            EXPECT_EQ(out.error, c.error);
        }
    }
}

TEST(FrameDecoder, UnknownKindConsumesItsPayloadFirst) {
    FrameDecoder d;
    std::string bytes = header(5, 10) + "0123456789" + "rest";
    // The decoder moves this view forward, so what is left shows how much it used: 5 header bytes
    // and 10 payload bytes are gone and only the tail remains.
    std::string_view in = bytes;
    auto step = d.decode(in);
    ASSERT_TRUE(std::holds_alternative<IoError>(step));
    EXPECT_EQ(in, "rest");
}

TEST(Utf8, MatchesTheStandardRules) {
    struct Case {
        std::string text;
        std::optional<std::string> error;
    };
    // The byte count in an error covers the part that was still a valid start. In e2 82 followed
    // by z, two bytes fit and z does not, so it says 2 bytes; after e0 the byte 80 is already out
    // of range, so it says 1. Input that merely stops too early is called incomplete.
    const std::vector<Case> cases = {
        {"plain ascii text longer than eight bytes", {}},
        {"\xf0\x9f\x98\x80 \xe4\xb8\xad \xc3\xa9", {}},
        {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", {}}, // U+FFFF, U+10FFFF
        {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"}, // overlong
        {"abcdefgh\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 8"},
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // surrogate
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // > U+10FFFF
        {"\xe2\x82z", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xf0\x9f\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
        {"x\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf8_error(c.text), c.error);
    }
}

// A send stream that counts bytes and keeps only the first few; optionally accepts nothing.
class CountingSend final : public SendStream {
public:
    CountingSend(asio::any_io_executor ex, bool accept_nothing = false)
        : ex_(ex), accept_nothing_(accept_nothing) {}
    asio::awaitable<IoResult<std::size_t>> write_some(std::span<const char> b) override {
        // Reports success with zero bytes, not an error, so the writer itself has to notice that
        // it makes no progress.
        if (accept_nothing_)
            co_return std::size_t{0};
        // Sixteen bytes are enough to check the header without storing a payload of 256 MiB a
        // second time.
        if (head.size() < 16)
            head.append(b.data(), std::min<std::size_t>(b.size(), 16 - head.size()));
        total += b.size();
        co_return b.size();
    }
    asio::awaitable<IoResult<void>> finish() override { co_return IoResult<void>{}; }
    asio::any_io_executor executor() const override { return ex_; }
    std::string head;
    std::uint64_t total = 0;

private:
    asio::any_io_executor ex_;
    bool accept_nothing_;
};

// A receive stream that yields a prefix and then `zeros` zero bytes, without holding them.
class GeneratedRecv final : public RecvStream {
public:
    GeneratedRecv(asio::any_io_executor ex, std::string prefix, std::uint64_t zeros)
        : ex_(ex), prefix_(std::move(prefix)), zeros_(zeros) {}
    asio::awaitable<IoResult<std::size_t>> read_some(std::span<char> into) override {
        // A read never mixes prefix and zeros: with a 5-byte prefix, even a large buffer gets 5
        // bytes first, so the reader must cope with short reads.
        if (!prefix_.empty()) {
            const std::size_t n = std::min(into.size(), prefix_.size());
            std::copy_n(prefix_.data(), n, into.data());
            prefix_.erase(0, n);
            co_return n;
        }
        // The minimum is taken in 64 bits before narrowing, so a large count cannot be truncated.
        // Once the zeros run out this returns 0, which is the end of the stream.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), zeros_));
        std::fill_n(into.data(), n, '\0');
        zeros_ -= n;
        co_return n;
    }
    asio::any_io_executor executor() const override { return ex_; }

private:
    asio::any_io_executor ex_;
    std::string prefix_;
    std::uint64_t zeros_;
};

// Both sides of the limit, for the writer and the reader.
TEST(FrameLimit, ExactLimitPassesAndOneMoreIsRefused) {
    run([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        {
            auto sink = std::make_unique<CountingSend>(ex);
            // The writer takes ownership of the sink, so this pointer is valid only while w lives,
            // that is, within this block.
            auto* raw = sink.get();
            FrameWriter w(std::move(sink));
            const Frame largest = frame::Binary{std::string(frame_limit, 'x')};
            auto ok = co_await w.write_frame(largest);
            EXPECT_TRUE(ok);
            EXPECT_EQ(raw->total, frame_limit + 5);
            EXPECT_EQ(raw->head.substr(0, 5), header(1, 0x10000000));

            const Frame too_large = frame::Binary{std::string(frame_limit + 1, 'x')};
            auto over = co_await w.write_frame(too_large);
            CO_ASSERT_FALSE(over);
            EXPECT_EQ(over.error(), (IoError{IoErrorKind::invalid_input,
                                             "tunnel frame of 268435457 bytes exceeds limit"}));
            EXPECT_EQ(raw->total, frame_limit + 5); // nothing written
        }
        {
            // The stream holds exactly one frame, so the second read meets its end on a frame
            // boundary and must give success without a frame.
            FrameReader r(std::make_unique<GeneratedRecv>(ex, header(1, 0x10000000), frame_limit));
            auto f = co_await r.read_frame();
            CO_ASSERT_TRUE(f && *f);
            EXPECT_EQ(std::get<frame::Binary>(**f).bytes.size(), frame_limit);
            auto end = co_await r.read_frame();
            EXPECT_TRUE(end && !*end);
        }
    });
}

TEST(FrameWriter, WriteThatAcceptsNothingFails) {
    run([]() -> asio::awaitable<void> {
        // A writer that simply retried after zero accepted bytes would loop forever; it has to
        // fail with write_zero.
        FrameWriter w(std::make_unique<CountingSend>(co_await asio::this_coro::executor, true));
        const Frame f = frame::Text{"x"};
        auto r = co_await w.write_frame(f);
        CO_ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, IoErrorKind::write_zero);
    });
}

// Writer and reader over an in-memory duplex with a tiny buffer: frames of every kind and of
// sizes around the one-write threshold arrive whole and in order, and Close goes out empty.
TEST(FrameWriter, RoundTripsThroughASmallPipe) {
    run([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        // Seven bytes hold a header and two payload bytes, so the larger frames need many partial
        // writes and reads.
        auto [a, b] = memory_duplex(ex, 7);
        std::vector<Frame> frames = {frame::Text{""},
                                     frame::Text{"h\xc3\xa9llo"},
                                     frame::Binary{std::string(16 * 1024, 'b')},
                                     frame::Binary{std::string(16 * 1024 + 1, 'c')},
                                     frame::Ping{"p"},
                                     frame::Pong{""},
                                     frame::Close{}};
        // The writer runs as its own coroutine, because awaiting it here would block as soon as
        // the pipe is full. It borrows the frames by reference, which holds because the reader
        // below stays until the end that follows the last frame.
        asio::co_spawn(
            ex,
            [&, send = std::move(a.send)]() mutable -> asio::awaitable<void> {
                FrameWriter w(std::move(send));
                for (const auto& f : frames)
                    EXPECT_TRUE(co_await w.write_frame(f));
                EXPECT_TRUE(co_await w.finish());
            },
            asio::detached);
        FrameReader r(std::move(b.recv));
        for (const auto& expected : frames) {
            auto f = co_await r.read_frame();
            CO_ASSERT_TRUE(f && *f);
            EXPECT_EQ(**f, expected);
        }
        auto end = co_await r.read_frame();
        EXPECT_TRUE(end && !*end);
    });
}

} // namespace
} // namespace zuvo::tunnel
