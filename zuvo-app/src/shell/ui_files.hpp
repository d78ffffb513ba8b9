#pragma once
// The user-interface files embedded in the executable, gzip-compressed, and the answer the
// app's URI scheme gives for a request path. Paths are looked up in the embedded table only:
// nothing of a request ever reaches the file system.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo::app {

struct UiAsset {
    std::string_view path;              // "/index.html", "/assets/index-abc.js"
    std::span<const std::uint8_t> gzip; // the file, gzip-compressed
};

struct UiResponse {
    int status = 200;
    std::string content_type;
    std::string body; // decompressed
    std::vector<std::pair<std::string, std::string>> headers;
};

// The content security policy of every page the scheme serves: only the app's own scripts,
// styles and frames; no inline script, no eval, no plug-ins, no form posts.
inline constexpr std::string_view ui_content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'";

class UiFiles {
public:
    explicit UiFiles(std::span<const UiAsset> assets) : assets_(assets) {}

    // The response for `path` (the request URI's path, without query): the embedded file of
    // that path; "/" and every unknown path give "/index.html" (history-mode routes). A
    // table without an index, or a file that does not decompress, gives status 500.
    UiResponse serve(std::string_view path) const;

private:
    const UiAsset* find(std::string_view path) const;
    std::span<const UiAsset> assets_;
};

// The media type for a file name by its extension; "application/octet-stream" when unknown.
std::string_view ui_content_type(std::string_view path);

// Decompresses a gzip stream; false when it is not one, or is cut short.
bool gunzip(std::span<const std::uint8_t> in, std::string& out);

} // namespace zuvo::app
