// Fuzzes the readers of the local daemon's configuration and of the installer's output, and the
// line-keeping editor: any bytes are read without a crash or undefined behaviour, and an edit of
// a configuration that reads gives a text that reads again with the edited value.
#include "local/daemon_files.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace app = zuvo::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)app::parse_install_output(text);
    (void)app::read_full_local_config(text);
    if (!app::read_raw_local_config(text))
        return 0;
    auto edited = app::edit_config_text(text, "", {{"display_name", app::toml_quoted("fuzz")}});
    if (edited) {
        auto again = app::read_raw_local_config(*edited);
        if (!again || again->display_name != "fuzz")
            std::abort();
    }
    (void)app::edit_config_text(text, "cluster",
                                {{"peers", app::toml_string_array({"10.0.0.9:9179"})}});
    return 0;
}
