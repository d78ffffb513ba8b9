// Decoder of the binary output frames a daemon sends; clients never write them.
#include <zuvo/protocol/binary.hpp>

#include <algorithm>

namespace zuvo::protocol {

std::optional<BinaryFrame> decode_frame(std::span<const std::uint8_t> frame) {
    if (frame.empty())
        return std::nullopt;
    const std::uint8_t kind = frame[0];
    if (kind != 1 && kind != 2)
        return std::nullopt;
    if (frame.size() < binary_frame_header_size)
        return std::nullopt;

    BinaryFrame out;
    out.kind = kind;
    std::copy_n(frame.begin() + 1, 16, out.session_id.bytes.begin());
    for (std::size_t i = 17; i < 25; ++i)
        out.seq = (out.seq << 8) | frame[i];
    out.data.assign(frame.begin() + binary_frame_header_size, frame.end());
    return out;
}

} // namespace zuvo::protocol
