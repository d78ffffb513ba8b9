// Release checks: a signature signs the statement of an artifact's kind, platform, version,
// name, size and digest, the bytes must be the ones it names, and with a pinned key a signed
// version never goes back, below the installed one or below a floor kept from before.
#include <zuvo/util/release_key.hpp>
#include <zuvo/util/remote_update.hpp>
#include <zuvo/util/sha256.hpp>

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include <sys/stat.h>

namespace fs = std::filesystem;
namespace ru = zuvo::util::remote_update;
using zuvo::protocol::RemoteArtifactKind;

namespace release_check_test {

std::string sha256_hex(std::string_view data) {
    zuvo::util::Sha256 h;
    h.update(data);
    return h.finish_hex();
}

// Pins the key for one test and takes it away again.
struct PinnedKey {
    explicit PinnedKey(const zuvo::test::TestReleaseKey& key) {
        zuvo::util::set_release_public_key_for_tests(key.public_key());
    }
    ~PinnedKey() { zuvo::util::set_release_public_key_for_tests(std::nullopt); }
};

const std::string bytes = "the new build\n";

ru::ArtifactRef artifact() {
    ru::ArtifactRef a;
    a.url = "zuvo-linux-x64";
    a.filename = "zuvo-linux-x64";
    a.sha256 = sha256_hex(bytes);
    a.size = bytes.size();
    a.kind = RemoteArtifactKind::cli;
    a.platform = "linux-x64";
    a.version = "1.15.0";
    return a;
}

TEST(ReleaseStatement, NamesKindPlatformVersionNameSizeAndDigestOnLinesOfTheirOwn) {
    auto a = artifact();
    a.sha256 = "ABC123";
    a.kind = RemoteArtifactKind::app_installer;
    EXPECT_EQ(ru::release_statement(a),
              "zuvo-release-v1\napp_installer\nlinux-x64\n1.15.0\nzuvo-linux-x64\n14\nABC123\n");
}

// Each field the statement names is signed: a manifest that changes any one of them keeps a
// signature that no longer verifies. Bytes other than the statement names are refused too.
TEST(ReleaseCheck, ASignatureHoldsOnlyForTheStatementItSigned) {
    const zuvo::test::TestReleaseKey key;
    const PinnedKey pinned(key);
    auto signed_artifact = artifact();
    signed_artifact.signature = key.sign(ru::release_statement(signed_artifact));
    ASSERT_EQ(ru::check_release(signed_artifact, bytes).value(), true);

    const std::string mismatch =
        "zuvo-linux-x64: the release signature does not match the artifact";
    struct Case {
        const char* what;
        void (*change)(ru::ArtifactRef&);
        std::string error;
    } cases[] = {
        {"kind", [](ru::ArtifactRef& a) { a.kind = RemoteArtifactKind::daemon; }, mismatch},
        {"platform", [](ru::ArtifactRef& a) { a.platform = "linux-arm64"; }, mismatch},
        {"version", [](ru::ArtifactRef& a) { a.version = "99.0.0"; }, mismatch},
        {"file name", [](ru::ArtifactRef& a) { a.filename = "zuvod"; },
         "zuvod: the release signature does not match the artifact"},
        {"size", [](ru::ArtifactRef& a) { a.size += 1; }, mismatch},
        {"digest", [](ru::ArtifactRef& a) { a.sha256 = sha256_hex("other"); }, mismatch},
        {"digest in upper case",
         [](ru::ArtifactRef& a) {
             for (auto& c : a.sha256)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         },
         mismatch},
        {"no signature", [](ru::ArtifactRef& a) { a.signature.reset(); },
         "zuvo-linux-x64: the manifest gives no release signature"},
    };
    for (const auto& c : cases) {
        auto a = signed_artifact;
        c.change(a);
        const auto r = ru::check_release(a, bytes);
        EXPECT_EQ(r ? std::string("passed") : r.error().joined(), c.error) << c.what;
    }
    // The statement verifies, but these are not the bytes it names.
    const auto other = ru::check_release(signed_artifact, "the new builX\n");
    EXPECT_EQ(other ? std::string("passed") : other.error().joined(),
              "sha256 mismatch for zuvo-linux-x64 (expected " + signed_artifact.sha256 + ", got " +
                  sha256_hex("the new builX\n") + ")");
    const auto longer = ru::check_release(signed_artifact, bytes + "x");
    EXPECT_EQ(longer ? std::string("passed") : longer.error().joined(),
              "zuvo-linux-x64: 15 bytes, not the 14 bytes the manifest gives");
}

TEST(ReleaseCheck, WithoutAKeyTheBytesAreCheckedAndTheArtifactIsUnsigned) {
    auto a = artifact();
    a.signature = "not a signature";
    EXPECT_EQ(ru::check_release(a, bytes).value(), false);
    EXPECT_FALSE(ru::check_release(a, bytes + "x"));
    // No key, no version rule: an older unsigned build is the user's choice.
    EXPECT_TRUE(ru::check_release_version(a, "2.0.0", std::nullopt));
}

// With a pinned key a signed version must be newer than the installed one, and not below the
// highest one verified here before, which the install keeps in a file of its own.
TEST(ReleaseCheck, ASignedVersionNeverGoesBack) {
    const zuvo::test::TestReleaseKey key;
    const PinnedKey pinned(key);
    zuvo::test::TempDir dir;
    const fs::path floors = ru::release_floors_file(dir.path() / "config" / "zuvo");
    auto at = [&](const std::string& version) {
        auto a = artifact();
        a.version = version;
        a.signature = key.sign(ru::release_statement(a));
        return a;
    };
    auto verdict = [&](const ru::ArtifactRef& a, std::optional<std::string_view> running) {
        const auto r = ru::check_release_version(a, running, floors);
        return r ? std::string("ok") : r.error().joined();
    };
    EXPECT_EQ(verdict(at("1.14.1"), "1.14.2"),
              "zuvo-linux-x64: version 1.14.1 is not newer than the installed 1.14.2; a signed "
              "release never goes back");
    EXPECT_EQ(verdict(at("1.14.2"), "1.14.2"),
              "zuvo-linux-x64: version 1.14.2 is not newer than the installed 1.14.2; a signed "
              "release never goes back");
    EXPECT_EQ(verdict(at("1.14.3"), "1.14.2"), "ok");
    EXPECT_EQ(verdict(at("0.1.0"), std::nullopt), "ok") << "no floor kept yet";

    // A signed install keeps its version as the kind's floor, in a 0600 file of a 0700 folder.
    ASSERT_EQ(ru::check_signed_install(at("1.20.0"), bytes, "1.14.2", floors).value(), true);
    EXPECT_EQ(ru::release_floor(floors, RemoteArtifactKind::cli), "1.20.0");
    EXPECT_EQ(fs::status(floors).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(fs::status(floors.parent_path()).permissions() & fs::perms::all, fs::perms(0700));
    // Below the floor: refused, even where the installed build is older (put back by hand).
    EXPECT_EQ(verdict(at("1.19.9"), "1.0.0"),
              "zuvo-linux-x64: version 1.19.9 is older than 1.20.0, a signed release installed "
              "here before");
    EXPECT_EQ(verdict(at("1.20.0"), "1.0.0"), "ok") << "the floor itself may be installed again";
    // Floors are per kind.
    auto daemon = at("1.0.1");
    daemon.kind = RemoteArtifactKind::daemon;
    EXPECT_EQ(verdict(daemon, "1.0.0"), "ok");

    // A lower version never lowers the floor; a higher one replaces the file whole.
    fs::create_hard_link(floors, dir.path() / "before");
    ASSERT_TRUE(ru::raise_release_floor(floors, RemoteArtifactKind::cli, "1.19.0"));
    EXPECT_EQ(ru::release_floor(floors, RemoteArtifactKind::cli), "1.20.0");
    ASSERT_TRUE(ru::raise_release_floor(floors, RemoteArtifactKind::daemon, "3.0.0"));
    ASSERT_TRUE(ru::raise_release_floor(floors, RemoteArtifactKind::cli, "1.21.0"));
    EXPECT_EQ(ru::release_floor(floors, RemoteArtifactKind::cli), "1.21.0");
    EXPECT_EQ(ru::release_floor(floors, RemoteArtifactKind::daemon), "3.0.0");
    EXPECT_EQ(zuvo::test::read_file(dir.path() / "before"), R"({"cli":"1.20.0"})"
                                                            "\n");

    // A bad signature raises nothing.
    auto forged = at("9.0.0");
    forged.signature = key.sign("something else");
    EXPECT_FALSE(ru::check_signed_install(forged, bytes, "1.14.2", floors));
    EXPECT_EQ(ru::release_floor(floors, RemoteArtifactKind::cli), "1.21.0");
}

} // namespace release_check_test
