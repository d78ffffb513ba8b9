#pragma once
// The web view's own folders: WebKit keeps the page's local storage, IndexedDB and caches
// there, among them unsaved drafts and records of connections, so they are the user's alone.

#include <zuvo/util/error.hpp>

#include <filesystem>

namespace zuvo::app {

struct WebDataDirs {
    std::filesystem::path data;
    std::filesystem::path cache;
};

// "zuvo-app" under the user's data and cache folders: where WebKit kept them by default before
// the app named them, so that an upgrade keeps every draft and preference.
WebDataDirs web_data_dirs(const std::filesystem::path& user_data,
                          const std::filesystem::path& user_cache);

// Creates each folder with 0700 or, found open, narrows it to that.
util::Result<void> prepare_web_data_dirs(const WebDataDirs& dirs);

} // namespace zuvo::app
