// Fuzzes the update-manifest reader: any text gives a manifest or an error text, never a crash.
#include <zuvo/protocol/updates.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = zuvo::protocol::from_str<zuvo::protocol::RemoteUpdateManifest>(text);
    if (manifest) {
        // Every artifact read must carry one of the known kinds.
        for (const auto& a : manifest->artifacts)
            if (static_cast<std::size_t>(a.kind) > 3)
                __builtin_trap();
    } else if (manifest.error().message.find(" at line ") == std::string::npos) {
        __builtin_trap(); // every direct-text error carries its position
    }
    return 0;
}
