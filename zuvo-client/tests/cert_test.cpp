// The certificate command against a scripted Tailscale, and its edit of the configuration text.
#include "install/cert.hpp"
#include "install_fixture.hpp"

#include <gtest/gtest.h>

namespace zuvo::client::testing {
namespace cert_test {

namespace fs = std::filesystem;
using cert::upsert_top_level_keys;

TEST(UpsertTopLevelKeys, ReplacesInPlaceOrInsertsBeforeTheFirstTable) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A matching line is rewritten whole, so its indentation and trailing comment are lost, as the
    // first row shows. A key that is not found goes directly before the first table header,
    // because after that header it would belong to the table; without a table it goes at the end.
    // Missing keys keep the order in which they were passed.
    const Case cases[] = {
        {"both keys present keep their positions",
         "a = 1\n  tls_key = \"old\" # comment\nb = 2\ntls_cert=\"x\"\n[t]\nc = 3\n",
         "a = 1\ntls_key = \"/k\"\nb = 2\ntls_cert = \"/c\"\n[t]\nc = 3\n"},
        {"only a table: both go before it, tls_cert first", "[cluster]\nx = 1\n",
         "tls_cert = \"/c\"\ntls_key = \"/k\"\n[cluster]\nx = 1\n"},
        {"a key inside a table is not top-level", "bind = \"b\"\n\n  [t]\ntls_cert = \"inner\"\n",
         "bind = \"b\"\n\ntls_cert = \"/c\"\ntls_key = \"/k\"\n  [t]\ntls_cert = \"inner\"\n"},
        {"quoted and commented keys do not match", "\"tls_cert\" = \"q\"\n# tls_key = \"c\"\n",
         "\"tls_cert\" = \"q\"\n# tls_key = \"c\"\ntls_cert = \"/c\"\ntls_key = \"/k\"\n"},
        {"CRLF becomes LF", "a = 1\r\ntls_key = \"o\"\r\n",
         "a = 1\ntls_key = \"/k\"\ntls_cert = \"/c\"\n"},
        {"empty document: two lines, no final line feed", "",
         "tls_cert = \"/c\"\ntls_key = \"/k\""},
        {"no final line feed stays without", "a = 1", "a = 1\ntls_cert = \"/c\"\ntls_key = \"/k\""},
        {"a byte-order mark stays first, the keys go after it and before the table",
         "\xEF\xBB\xBF[t]\nc = 3\n", "\xEF\xBB\xBFtls_cert = \"/c\"\ntls_key = \"/k\"\n[t]\nc = 3\n"},
        {"a key on the first line after a byte-order mark is replaced",
         "\xEF\xBB\xBFtls_cert = \"x\"\n", "\xEF\xBB\xBFtls_cert = \"/c\"\ntls_key = \"/k\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(upsert_top_level_keys(c.text, {{"tls_cert", "/c"}, {"tls_key", "/k"}}),
                  c.expected);
    }
    // The value C:\x"y has one backslash and one quote, and both must come out escaped to stay
    // inside a basic TOML string.
    EXPECT_EQ(upsert_top_level_keys("", {{"tls_cert", "C:\\x\"y"}}), "tls_cert = \"C:\\\\x\\\"y\"");
}

TEST(UsableDomain, OneSafeFileNameComponent) {
    // The name becomes a file name under the tls directory and the last argument of `tailscale
    // cert`. Separators and dot names could therefore leave the directory, and a leading dash
    // could be read as an option.
    for (const char* good : {"node.tail1234.ts.net", "a", "Node-1.example_x.org"})
        EXPECT_TRUE(cert::usable_domain(good)) << good;
    for (const char* bad :
         {"", ".", "..", "../etc/passwd", "a/b", ".hidden", "-rf", "a..b", "a b", "a\nb", "a\\b"})
        EXPECT_FALSE(cert::usable_domain(bad)) << bad;
    // The longest accepted name has 253 characters; 254 is one too many.
    EXPECT_TRUE(cert::usable_domain(std::string(253, 'a')));
    EXPECT_FALSE(cert::usable_domain(std::string(254, 'a')));
}

// Each test starts with a configuration that has top-level keys and one table, and with a fake
// Tailscale that succeeds at its version, status and cert subcommands. Tests then change single
// answers.
class Cert : public InstallFixture {
protected:
    Cert() {
        write_file(config(), "bind = \"0.0.0.0\"\nport = 9178\n\n[cluster]\npeer_port = 9179\n");
        answer("tailscale", "", 0, "", "version");
        // The reported name ends in a dot, as fully qualified DNS names do. The tests expect file
        // names and arguments without it.
        answer("tailscale", R"({"Self":{"DNSName":"node.tail1.ts.net."}})", 0, "", "status");
        answer("tailscale", "", 0, "", "cert");
    }
    // Without a name the command has to ask Tailscale for one. The system object is built anew for
    // each run, after the test has arranged its fakes and variables.
    util::Result<void> run(std::optional<std::string> name = {}, bool restart = false) {
        auto sys = system();
        return cert::run(name, restart, config(), sys);
    }
    fs::path tls() const { return config().parent_path() / "tls"; }
};

TEST_F(Cert, TailscaleAnsweringGivesFilesAndTheTwoKeys) {
    ASSERT_TRUE(run());
    const std::string crt = (tls() / "node.tail1.ts.net.crt").string();
    const std::string key = (tls() / "node.tail1.ts.net.key").string();
    // The order matters: the tool is checked first, then the name is learned, and the certificate
    // is requested last because both file paths depend on that name.
    EXPECT_EQ(calls(), (std::vector<std::string>{"tailscale version", "tailscale status --json",
                                                 "tailscale cert --cert-file " + crt +
                                                     " --key-file " + key + " node.tail1.ts.net"}));
    EXPECT_EQ(read_file(crt), "certificate for node.tail1.ts.net\n");
    // The blank line before [cluster] stays where it was, and the new keys land between it and the
    // header.
    EXPECT_EQ(read_file(config()), "bind = \"0.0.0.0\"\nport = 9178\n\ntls_cert = \"" + crt +
                                       "\"\ntls_key = \"" + key +
                                       "\"\n[cluster]\npeer_port = 9179\n");
    // The configuration stays private to its owner after the rewrite, and the directory that holds
    // the private key admits nobody else.
    EXPECT_EQ(mode_of(config()), 0600u);
    EXPECT_EQ(mode_of(tls()), 0700u);
    EXPECT_EQ(output(),
              "Provisioning a TLS certificate for: node.tail1.ts.net\n"
              "Wrote certificate: " +
                  crt + "\nWrote private key: " + key + "\nUpdated " + config().string() +
                  " (tls_cert / tls_key set).\n\n"
                  "Restart the daemon to start serving wss://, then connect the web client to:\n"
                  "  node.tail1.ts.net:<port>   (with TLS enabled)\n\n"
                  "Restart with:  zuvo cert --restart   (or: sudo systemctl restart zuvod)\n\n"
                  "Note: Tailscale certificates expire after ~90 days. Re-run `zuvo cert` to "
                  "renew (then restart the daemon).\n");

    // Again with --name and --restart: the same two lines are replaced.
    ASSERT_TRUE(run("  other.ts.net ", true));
    // The blanks around the given name are gone from the file path, so --name is trimmed before
    // use.
    EXPECT_NE(
        read_file(config()).find("tls_cert = \"" + (tls() / "other.ts.net.crt").string() + "\"\n"),
        std::string::npos);
    // The first certificate's path is gone, so the second run replaced the keys and did not add
    // another pair.
    EXPECT_EQ(read_file(config()).find(crt), std::string::npos);
    EXPECT_EQ(calls().back(), "systemctl restart zuvod");
    EXPECT_NE(output().find("Restarting zuvod (systemctl restart zuvod)...\nzuvod restarted.\n\n"
                            "Note: "),
              std::string::npos);
}

TEST_F(Cert, FailuresAndTheirTexts) {
    // Shared by three rows: no DNSName, one that is not a string, and one made of dots only, which
    // is empty once its trailing dots are removed.
    const std::string missing_name =
        "tailscale status did not report a MagicDNS name - enable MagicDNS + HTTPS in the "
        "Tailscale admin console, or pass --name";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> name_option;
        std::vector<std::string> chain;
    };
    // The chain lists the outer context first and the cause after it. Rows without a name go
    // through the status query; the last two give one, so they fail at the name itself or at the
    // certificate request.
    const Case cases[] = {
        {"status fails",
         [&] { answer("tailscale", "", 1, "  not logged in\n", "status"); },
         {},
         {"`tailscale status` failed: not logged in"}},
        {"status not JSON",
         [&] { answer("tailscale", "{oops", 0, "", "status"); },
         {},
         {"parsing `tailscale status --json`", "syntax error"}},
        {"no DNSName",
         [&] { answer("tailscale", R"({"Self":{}})", 0, "", "status"); },
         {},
         {missing_name}},
        {"DNSName of dots",
         [&] { answer("tailscale", R"({"Self":{"DNSName":"..."}})", 0, "", "status"); },
         {},
         {missing_name}},
        {"DNSName not a string",
         [&] { answer("tailscale", R"({"Self":{"DNSName":7}})", 0, "", "status"); },
         {},
         {missing_name}},
        {"DNSName that is a path",
         [&] { answer("tailscale", R"({"Self":{"DNSName":"../../etc/x"}})", 0, "", "status"); },
         {},
         {"`../../etc/x` is not a usable domain name - pass this node's MagicDNS name with "
          "--name"}},
        {"blank --name",
         [] {},
         "   ",
         {"could not determine a domain name - pass one with --name <name>"}},
        {"cert refused",
         [&] { answer("tailscale", "", 1, "", "cert"); },
         "n.ts.net",
         {"`tailscale cert n.ts.net` failed.\nCommon causes:\n  - HTTPS certificates are not "
          "enabled for your tailnet (enable them in the admin console: DNS -> HTTPS "
          "Certificates)\n  - the command needs elevated privileges (try: sudo zuvo cert)\n  - "
          "the name is not this machine's MagicDNS name"}},
    };
    // Compared after each row, to show that a failed run leaves the configuration untouched.
    const std::string before = read_file(config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bin() / "calls.log");
        c.arrange();
        auto r = run(c.name_option);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain(), c.chain);
        EXPECT_EQ(read_file(config()), before);
        // Puts back the good status and cert answers, since a row's changes would otherwise carry
        // over into the next.
        answer("tailscale", R"({"Self":{"DNSName":"node.tail1.ts.net."}})", 0, "", "status");
        answer("tailscale", "", 0, "", "cert");
    }
    // A blank --name never asks Tailscale for the status.
    fs::remove(bin() / "calls.log");
    ASSERT_FALSE(run("  "));
    // The version check still runs, so it comes before the name is examined.
    EXPECT_EQ(calls(), std::vector<std::string>{"tailscale version"});
}

TEST_F(Cert, TailscaleAbsentOrOverridden) {
    const std::string not_installed =
        "Tailscale is not installed on this node, so wss/TLS cannot be enabled.\n"
        "Zuvo serves the web client over wss:// using a Tailscale HTTPS certificate for the "
        "node's MagicDNS name. Install Tailscale, join the tailnet, and enable HTTPS "
        "certificates (admin console: DNS -> HTTPS Certificates), then retry.\n"
        "If Tailscale is installed at a non-standard path, set ZUVO_TAILSCALE_BIN.";
    // The steps of this test build on each other: the fake on PATH is removed, restored and
    // removed again, and the override variable stays set until it is cleared near the end.
    remove_fake("tailscale");
    auto absent = run();
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().chain(), std::vector<std::string>{not_installed});

    // On PATH but failing its version check.
    add_fake("tailscale");
    answer("tailscale", "", 1, "", "version");
    EXPECT_EQ(run().error().message(), not_installed);

    // An override naming a missing absolute path.
    answer("tailscale", "", 0, "", "version");
    // The copy on PATH works again at this point, so the error shows that a missing override is
    // not replaced by a search of PATH.
    set_var("ZUVO_TAILSCALE_BIN", (tmp() / "nowhere/tailscale").string());
    EXPECT_EQ(run().error().message(), not_installed);

    // An override naming an existing absolute path is used without a version check.
    fs::create_directories(tmp() / "opt");
    fs::copy_file(bin() / "tailscale", tmp() / "opt/tailscale");
    set_var("ZUVO_TAILSCALE_BIN", (tmp() / "opt/tailscale").string());
    // With the PATH copy gone, the next run can succeed only through the override.
    remove_fake("tailscale");
    // The copied fake finds its answers and keeps its call log in its own directory, so the status
    // reply has to be placed there.
    write_file(tmp() / "opt/tailscale.status.out", R"({"Self":{"DNSName":"o.ts.net"}})");
    ASSERT_TRUE(run());
    // The compared text is 16 characters: 9 for the tool, a tab and 6 for the subcommand. The
    // first logged call being status proves that no version check came before it.
    EXPECT_EQ(read_file(tmp() / "opt/calls.log").substr(0, 16), "tailscale\tstatus");

    // Without an override the fixed locations (under the root prefix) come before PATH.
    set_var("ZUVO_TAILSCALE_BIN", std::nullopt);
    add_fake("tailscale");
    auto sys = system();
    // A tool found through PATH is returned as the bare name; one found at a fixed location is
    // returned as its full path. The same system object serves both lookups, so only the file
    // copied in between changes the result.
    EXPECT_EQ(cert::resolve_tailscale_bin(sys), "tailscale");
    fs::copy_file(bin() / "tailscale", root() / "usr/local/bin/tailscale");
    EXPECT_EQ(cert::resolve_tailscale_bin(sys), (root() / "usr/local/bin/tailscale").string());
}

TEST_F(Cert, NoConfigurationOrNoRestart) {
    fs::remove(config());
    EXPECT_EQ(run().error().message(),
              "no daemon config at " + config().string() +
                  " - run `zuvo install` first, or pass the correct config path");
    // The configuration is looked for before Tailscale is started at all.
    EXPECT_TRUE(calls().empty());

    write_file(config(), "a = 1\n");
    // Exit status 3 stands for a restart that ran and failed. Removing the fake below covers a
    // systemctl that cannot be started, which has its own text.
    answer("systemctl", "", 3, "", "restart");
    auto r = run("n.ts.net", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "systemctl restart zuvod failed - you may need sudo, or restart manually");
    // The configuration stays updated.
    EXPECT_NE(read_file(config()).find("tls_key = "), std::string::npos);

    remove_fake("systemctl");
    EXPECT_EQ(run("n.ts.net", true).error().message(),
              "failed to run systemctl - restart zuvod manually");
}

} // namespace
} // namespace zuvo::client::testing
