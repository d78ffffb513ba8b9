// The output stream of `attach`, `send` and `open`.
#include "commands/stream.hpp"

#include <zuvo/protocol/binary.hpp>
#include <zuvo/protocol/messages.hpp>
#include <zuvo/util/terminal_text.hpp>

#include <spdlog/spdlog.h>

namespace zuvo::client {

using namespace protocol;

namespace {

// Flushes after each chunk, so output without a trailing newline, such as a prompt, shows at once.
// The explicit length lets zero bytes through.
void write_output(std::ostream& out, std::string_view bytes) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
}

} // namespace

// Loops over frames until one ends the stream. Inside the switch, `continue` goes on to the next
// frame, while a text frame breaks out to be parsed below. The arguments are references held
// across each `co_await`, so the caller must keep the connection, the id and both streams alive
// until the result is returned.
boost::asio::awaitable<int> stream_output(connect::Connection& connection, const Uuid& session,
                                          std::ostream& out, std::ostream& err) {
    using Kind = connect::Frame::Kind;
    for (;;) {
        auto frame = co_await connection.read_frame();
        switch (frame.kind) {
        case Kind::closed:
            spdlog::debug("WebSocket close frame received");
            co_return 0;
        case Kind::ended:
            spdlog::debug("WebSocket stream ended");
            err << "connection lost\n" << std::flush;
            co_return 1;
        // A read that timed out ends the stream in the same way as a read error; neither is
        // retried.
        case Kind::timed_out:
        case Kind::error:
            spdlog::error("WebSocket error during stream error={}", frame.data);
            err << "websocket error: " << util::printable(frame.data) << '\n' << std::flush;
            co_return 1;
        // The size test must come before `data[0]` and the later `substr`, which both rely on a
        // full header being there. Frames that are too short, start with another byte than 1 or
        // fail to decode are dropped without a message.
        case Kind::binary: {
            // Terminal output passes as the bytes that arrived; the terminal decodes them.
            if (frame.data.size() < binary_frame_header_size || frame.data[0] != 1)
                continue;
            auto decoded = decode_frame(
                {reinterpret_cast<const std::uint8_t*>(frame.data.data()), frame.data.size()});
            if (!decoded)
                continue;
            // The connection can carry output of other sessions, so the id in the header decides
            // whether the bytes are printed.
            if (decoded->session_id != session) {
                spdlog::debug("skipping output of another session session_id={}",
                              decoded->session_id.to_string());
                continue;
            }
            spdlog::debug("received Output message (binary) data_len={}", decoded->data.size());
            // The bytes come from the frame itself, past the header. The view stays valid because
            // `frame` lives until the end of this iteration.
            write_output(out, std::string_view(frame.data).substr(binary_frame_header_size));
            continue;
        }
        case Kind::text:
            break;
        }

        // Text that is no `ServerMessage` does not end the stream: it is printed as a line and
        // reading goes on.
        auto message = from_str<ServerMessage>(frame.data);
        if (!message) {
            spdlog::warn("received non-ServerMessage text frame; printing raw error={}",
                         message.error().message);
            out << frame.data << '\n' << std::flush;
            continue;
        }
        if (auto* o = protocol::get_if<msg::Output>(&*message)) {
            if (o->session_id != session) {
                spdlog::debug("skipping output of another session session_id={}",
                              o->session_id.to_string());
                continue;
            }
            spdlog::debug("received Output message data_len={}", o->data.size());
            write_output(out, o->data);
        } else if (auto* c = protocol::get_if<msg::SessionCompleted>(&*message)) {
            // Without this test, the end of another session would stop the stream of this one.
            if (c->session_id != session) {
                spdlog::debug("skipping completion of another session session_id={}",
                              c->session_id.to_string());
                continue;
            }
            // The session's exit code is only reported, not passed on: a session that ended with 3
            // prints `Some(3)`, and this function still returns 0.
            const std::string code =
                c->exit_code ? "Some(" + std::to_string(*c->exit_code) + ")" : "None";
            spdlog::info("session completed; stopping stream session_id={} exit_code={}",
                         c->session_id.to_string(), code);
            err << "[session " << c->session_id.to_string() << " completed (exit code: " << code
                << ")]\n"
                << std::flush;
            co_return 0;
        } else if (auto* e = protocol::get_if<msg::Error>(&*message)) {
            // Unlike output and completion, an error is not matched against the session; whichever
            // one arrives ends the stream with 1.
            spdlog::error("received Error message from server during stream error={}",
                          e->message);
            err << "error: " << util::printable(e->message) << '\n' << std::flush;
            co_return 1;
        } else if (auto* n = protocol::get_if<msg::ClientNotice>(&*message)) {
            connect::print_client_notice(n->notice, err);
        } else {
            // Other message kinds are shown on `err` as debug text, and the loop goes on.
            const auto text = debug_string(*message);
            spdlog::debug("received unexpected ServerMessage during stream msg={}", text);
            err << "[server] " << util::printable(text) << '\n' << std::flush;
        }
    }
}

} // namespace zuvo::client
