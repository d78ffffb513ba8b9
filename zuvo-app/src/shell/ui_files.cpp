/*
 * Answers a request path with an embedded file. The serve method picks the table entry, gunzip
 * unpacks it into the response body, and ui_content_type derives the media type from the entry's
 * path. Nothing is cached: each request searches the table and decompresses again.
 */
#include "shell/ui_files.hpp"

#include <zlib.h>

#include <array>

namespace zuvo::app {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

} // namespace

std::string_view ui_content_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".webp", "image/webp"},
    }};
    // The dot is part of each ending, so "/a.mjs" passes over ".js" and matches ".mjs".
    for (const auto& [ext, type] : types)
        if (ends_with(path, ext))
            return type;
    return "application/octet-stream";
}

bool gunzip(std::span<const std::uint8_t> in, std::string& out) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib accept only a gzip wrapper, not a bare zlib stream.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        return false;
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    out.clear();
    std::array<char, 64 * 1024> buf;
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out.append(buf.data(), buf.size() - zs.avail_out);
        // A full buffer may hide pending output, so the loop goes on even with no input left; room
        // to spare means the stream is cut short.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            rc = Z_BUF_ERROR; // input ended before the stream did
            break;
        }
    }
    // Bytes left after the stream's end, such as a second gzip member, also count as failure.
    const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    return ok;
}

const UiAsset* UiFiles::find(std::string_view path) const {
    for (const auto& a : assets_)
        if (a.path == path)
            return &a;
    return nullptr;
}

UiResponse UiFiles::serve(std::string_view path) const {
    const UiAsset* asset = path == "/" ? nullptr : find(path);
    if (!asset)
        asset = find("/index.html");
    UiResponse r;
    r.headers = {
        {"Content-Security-Policy", std::string(ui_content_security_policy)},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-cache"},
    };
    // A failed gunzip may leave partial output in the body; the error text replaces it.
    if (!asset || !gunzip(asset->gzip, r.body)) {
        r.status = 500;
        r.content_type = "text/plain; charset=utf-8";
        r.body = asset ? "user interface file is damaged" : "user interface is missing";
        return r;
    }
    // Taken from the asset, not the request: an unknown "/settings" serves "/index.html" and so
    // gets text/html.
    r.content_type = std::string(ui_content_type(asset->path));
    return r;
}

} // namespace zuvo::app
