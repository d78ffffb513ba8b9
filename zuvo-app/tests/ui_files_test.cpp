/*
 * Checks how the embedded web UI is served: assets are compressed in memory, put in a table of
 * path and bytes, and requested through serve, whose status, body, type and headers are compared
 * with a table of cases. The asset bytes are gzip streams made here, so the expected bodies are
 * the plain texts that went in. A path outside the table is answered with the index page and
 * status 200, while a damaged or absent index gives 500. Both outcomes must carry the content
 * security policy.
 */
#include "shell/ui_files.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

using zuvo::app::UiAsset;
using zuvo::app::UiFiles;

namespace ui_files_test {

// Compresses text in one deflate call, which can finish because the buffer is sized from
// deflateBound. Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its
// own format.
std::vector<std::uint8_t> gzip(std::string_view text) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&zs, text.size()) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // The buffer was sized for the worst case, so it is trimmed to the bytes written; spare zeros
    // would count as data after the stream.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Returns the first header whose name matches exactly, case included. An absent header gives an
// empty string, the same as an empty value.
std::string header(const zuvo::app::UiResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (k == name)
            return v;
    return "";
}

} // namespace
using namespace ui_files_test;

TEST(UiFiles, ServesEmbeddedFilesAndIndexForEveryOtherPath) {
    const auto index = gzip("<html>index</html>");
    const auto js = gzip(std::string(100000, 'j')); // larger than one inflate buffer
    const auto css = gzip("body{}");
    const UiAsset assets[] = {
        {"/index.html", index}, {"/assets/app-1.js", js}, {"/assets/a.css", css}};
    const UiFiles files(assets);

    struct Case {
        const char* path;
        std::string body;
        const char* type;
    };
    // Paths are compared as written: "/assets/../assets/a.css" is not reduced to the stylesheet it
    // would resolve to, and "/ASSETS/A.CSS" differs by case, so both get the index.
    const Case cases[] = {
        {"/", "<html>index</html>", "text/html; charset=utf-8"},
        {"/index.html", "<html>index</html>", "text/html; charset=utf-8"},
        {"/assets/app-1.js", std::string(100000, 'j'), "text/javascript; charset=utf-8"},
        {"/assets/a.css", "body{}", "text/css; charset=utf-8"},
        {"/workspace/session/1", "<html>index</html>", "text/html; charset=utf-8"},
        {"/../../etc/passwd", "<html>index</html>", "text/html; charset=utf-8"},
        {"/assets/../assets/a.css", "<html>index</html>", "text/html; charset=utf-8"},
        {"/ASSETS/A.CSS", "<html>index</html>", "text/html; charset=utf-8"},
        {"", "<html>index</html>", "text/html; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = files.serve(c.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.content_type, c.type);
        EXPECT_EQ(header(r, "Content-Security-Policy"), zuvo::app::ui_content_security_policy);
        EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    }
}

TEST(UiFiles, DamagedOrMissingFilesGiveServerErrors) {
    const auto good = gzip("<html></html>");
    auto cut = good;
    // A gzip stream ends with eight bytes, a checksum and a length. Dropping six leaves the
    // compressed data whole but the trailer incomplete, which must still be refused.
    cut.resize(cut.size() - 6); // stream without its end
    auto trailing = good;
    trailing.push_back(0);
    const std::vector<std::uint8_t> plain = {'<', 'h', '>'};

    struct Case {
        const char* name;
        std::vector<UiAsset> assets;
        int status;
    };
    // The last row is the control: the same intact bytes under "/index.html" give 200, so the
    // failures come from the damage or the missing index.
    const std::vector<Case> cases = {
        {"cut short", {{"/index.html", cut}}, 500},
        {"bytes after the stream", {{"/index.html", trailing}}, 500},
        {"not gzip", {{"/index.html", plain}}, 500},
        {"no index", {{"/a.js", good}}, 500},
        {"empty table", {}, 500},
        {"good", {{"/index.html", good}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = UiFiles(c.assets).serve("/");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(header(r, "Content-Security-Policy").empty(), false);
    }
}

TEST(UiFiles, ContentTypesByExtension) {
    EXPECT_EQ(zuvo::app::ui_content_type("/a/b.woff2"), "font/woff2");
    EXPECT_EQ(zuvo::app::ui_content_type("/x.svg"), "image/svg+xml");
    // Only the last extension counts: ".map" decides here, not ".js".
    EXPECT_EQ(zuvo::app::ui_content_type("/x.js.map"), "application/octet-stream");
    EXPECT_EQ(zuvo::app::ui_content_type("/noext"), "application/octet-stream");
}
