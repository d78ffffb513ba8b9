// Terminal output bytes to text, per session, without losing output: a character split across
// two frames is carried over and appears whole in the next one, and only bytes that are truly
// invalid become U+FFFD.
#pragma once

#include <zuvo/protocol/uuid.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zuvo::app::ws {

// Appends `in` to `out` with each maximal ill-formed subpart replaced by U+FFFD. Without
// `final`, an incomplete sequence at the very end is left unconsumed; answers how many bytes
// of `in` were consumed.
std::size_t append_utf8_lossy(std::string& out, std::string_view in, bool final);

// The whole text, invalid bytes (an incomplete end too) as U+FFFD.
std::string utf8_lossy(std::string_view in);

class OutputDecoder {
public:
    // The text of one output frame of `session`. Carried bytes join this frame only when its
    // sequence number follows on the last one (greater, or both 0); otherwise they were cut off
    // and show as U+FFFD in front of this frame's text.
    std::string decode(const protocol::Uuid& session, std::uint64_t seq, std::string_view bytes);

    // Forgets a session's carry and position (its stream restarts or ends).
    void reset(const protocol::Uuid& session);
    void clear() { sessions_.clear(); }
    // Bytes waiting for the rest of their character.
    std::size_t carried(const protocol::Uuid& session) const;

private:
    struct Stream {
        std::string carry;
        std::uint64_t last_seq = 0;
    };
    std::map<protocol::Uuid, Stream> sessions_;
};

} // namespace zuvo::app::ws
