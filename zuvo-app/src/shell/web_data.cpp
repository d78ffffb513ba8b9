/*
 * Derives the web view's two folders and creates them, the data folder first; a failure stops
 * there and names the folder in the returned error's context.
 */
#include "shell/web_data.hpp"

#include "local/local_file.hpp"

namespace zuvo::app {

WebDataDirs web_data_dirs(const std::filesystem::path& user_data,
                          const std::filesystem::path& user_cache) {
    return {user_data / "zuvo-app", user_cache / "zuvo-app"};
}

util::Result<void> prepare_web_data_dirs(const WebDataDirs& dirs) {
    for (const auto& dir : {dirs.data, dirs.cache})
        if (auto r = create_private_dirs(dir); !r)
            return r.error().context("cannot prepare the web view's folder " + dir.string());
    return {};
}

} // namespace zuvo::app
