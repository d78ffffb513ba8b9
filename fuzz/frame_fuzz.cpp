// Fuzzes the binary output frame decoder.
#include <zuvo/protocol/binary.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto frame = zuvo::protocol::decode_frame({data, size});
    // An accepted frame must hold all but 25 bytes of the input, so 30 bytes give 5.
    if (frame && frame->data.size() + 25 != size)
        __builtin_trap();
    return 0;
}
