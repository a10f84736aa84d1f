#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.hpp"
#include "common/sha256.hpp"
#include "common/test_tls.hpp"
#include "common/text_format.hpp"
#include "support/allow_all_authority.hpp"
#include "support/background_server.hpp"
#include "support/private_home.hpp"
#include "support/running_app.hpp"
#include "updater/updater_messages.hpp"
#include "updater/updater_plugin.hpp"
#include "updater_test_signer.hpp"
#include "yelt/version.hpp"

namespace yelt::updater {
namespace {

using test_support::read_file;
using test_support::write_file;

// The version of the running application, this build's; the feeds below offer 0.3.0 as newer.
const std::string running_version(project_version);

// Spelled out instead of taken from `updater_messages`, so a changed wording fails the case that
// expects it.
const std::string missing_version =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

// Makes a file that starts with the ELF magic and the marker and is filled up to `size` with the
// letters a to z over and over. For `old` and 300, the 4 magic bytes and the 3 of the marker leave
// 293 letters. A `size` shorter than magic and marker cuts nothing off.
std::string program(std::string_view marker, std::size_t size) {
    // The literal is split because a hex escape takes in every hex digit after it: written in one
    // piece, the E of ELF would be read as part of the number.
    std::string bytes =
        "\x7f"
        "ELF";
    bytes += marker;
    for (std::size_t i = 0; bytes.size() < size; ++i) {
        bytes.push_back(static_cast<char>('a' + i % 26));
    }
    return bytes;
}

// With `error` below, builds the answers that `call` returns, so that a test compares the success
// flag and the payload in one step.
window::InvokeAnswer ok(Json value) {
    return {true, std::move(value)};
}
window::InvokeAnswer error(std::string_view text) {
    return {false, Json(std::string(text))};
}

// What the test's HTTPS server on 127.0.0.1 serves; changed by the tests between calls.
struct Served {
    // Taken by the handlers on the server's side and by `serve_feed` and `serve_package` on the
    // test's side, so a request cannot see a body while it is being replaced.
    std::mutex mutex;
    int feed_status = 200;
    std::string feed;
    std::string package;
};

// Gives each test two signers, a server with its own certificate, and an old program at `bin/yelt`
// in a private home. The application is not part of the setup: a test calls `start` with the
// settings it needs, and may call it again to begin afresh.
class UpdaterPlugin : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(signer_.ready() && other_signer_.ready());
        certificates_ = test_tls::make_test_certificates(dir_.path());
        ASSERT_FALSE(certificates_.ca_file.empty());
        server_ = std::make_unique<httplib::SSLServer>(certificates_.server_cert_file.c_str(),
                                                       certificates_.server_key_file.c_str());
        ASSERT_TRUE(server_->is_valid());
        server_->Get("/feed", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(served_.mutex);
            response.status = served_.feed_status;
            response.set_content(served_.feed, "application/json");
        });
        // An endpoint that is up but has no feed to give, for the cases that go through a list of
        // endpoints.
        server_->Get("/unavailable", [](const httplib::Request&, httplib::Response& response) {
            response.status = 503;
        });
        // Answers range requests with the asked part.
        server_->Get("/package", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(served_.mutex);
            response.set_content(served_.package, "application/octet-stream");
        });
        // Ignores ranges and sends the whole package.
        server_->Get("/whole",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         std::lock_guard lock(served_.mutex);
                         // The library cuts bodies to the asked ranges by itself; forgetting them
                         // makes it answer as a server without range support does.
                         const_cast<httplib::Request&>(request).ranges.clear();
                         response.status = 200;
                         response.set_content(served_.package, "application/octet-stream");
                     });
        // The system picks a free port, so test runs side by side do not collide. Binding comes
        // before serving, so `url` can name the port from then on.
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = test_support::serve_in_background(*server_);

        executable_ = home_.home() / "bin" / "yelt";
        std::filesystem::create_directories(executable_.parent_path());
        // The mode set next is unlike the common 0755 and 0644, so the install test can tell a
        // mode carried over from the old program from a default one.
        write_file(executable_, old_program_);
        ::chmod(executable_.c_str(), 0751);
    }

    void TearDown() override {
        // The application goes first, while the server still runs, so that none of its work is
        // left talking to a server that is shutting down. The server must be stopped before the
        // join, which would otherwise wait forever for the serving thread to return.
        app_.reset();
        server_->stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // The scheme is a parameter so that a test can name the same address over plain http and
    // expect it to be refused.
    std::string url(const std::string& path, const std::string& scheme = "https") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Names the public key of `signer_`, so what `other_signer_` signs counts as signed with the
    // wrong key. The signed version is required, which makes a signature without one an error in
    // these tests.
    Json settings(std::vector<std::string> endpoints) const {
        return Json{{"endpoints", endpoints},
                    {"pubkey", signer_.public_key_setting()},
                    {"requireSignedVersion", true},
                    {"windows", {{"installMode", "passive"}}}};
    }

    // A running application (at this build's version) with the updater added as setup adds it.
    std::expected<void, std::string> start(Json updater_settings, bool trust_test_ca = true) {
        // The old application is gone before its files are removed, so nothing still works on
        // them. The staged package and the `.previous` copy are cleared, but the executable is not
        // restored: a loop whose cases replace or remove it has to write it back before calling
        // `start`.
        app_.reset();
        std::filesystem::remove_all(staged_package().parent_path());
        std::filesystem::remove(executable_.string() + ".previous");
        test_support::RunningApp::Options options;
        options.context = test_support::allow_all_context();
        // The same identifier stands in the path that `staged_package` builds; change the two
        // together.
        options.context.config.identifier = "io.yelt.desktop";
        options.context.package_info.version = {project_version_major, project_version_minor,
                                                project_version_patch, "", ""};
        options.context.config.plugins["updater"] = std::move(updater_settings);
        app_ = std::make_unique<test_support::RunningApp>(window::AppBuilder(), std::move(options));
        if (!app_->started()) {
            return std::unexpected(std::string("the application did not start"));
        }
        UpdaterOptions updater;
        // Without this file the application has no reason to accept the certificate made for the
        // test, which is just what a false `trust_test_ca` sets up.
        if (trust_test_ca) {
            updater.ca_file = certificates_.ca_file.string();
        }
        updater.executable = executable_;
        // Far smaller than the 10,000-byte new program, so that a download takes several requests
        // and reports progress between them.
        updater.limits.part_bytes = 4096;
        // The plugin's own refusal is passed back, so a test can read why the settings were
        // rejected. The application stays up in that case and still answers calls.
        return app_->handle().add_plugin(updater_plugin(updater));
    }

    // Takes effect with the next request to `/feed`, so a case can change the endpoint's answer
    // without restarting the server or the application.
    void serve_feed(int status, std::string body) {
        std::lock_guard lock(served_.mutex);
        served_.feed_status = status;
        served_.feed = std::move(body);
    }
    void serve_package(std::string bytes) {
        std::lock_guard lock(served_.mutex);
        served_.package = std::move(bytes);
    }

    // Only builds the text; nothing is served until it goes through `serve_feed`. Version and
    // signature are separate parameters, so a case can announce one version and sign for another.
    std::string feed(const std::string& version, const std::string& package_url,
                     const std::string& signature) const {
        return Json{
            {"version", version},
            {"notes", "Quicker start."},
            {"pub_date", "2026-12-16T09:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", package_url}, {"signature", signature}}}}}}
            .dump();
    }

    // Publishes `bytes` signed for `signed_for` as release 0.3.0 at `path`, and checks.
    window::InvokeAnswer publish_and_check(const std::string& bytes,
                                           const std::string& path = "/package",
                                           const std::string& comment = "version:0.3.0") {
        // The bytes served are the bytes signed. A test that wants them to differ calls
        // `serve_package` again after this, when the check has already seen the signature.
        serve_package(bytes);
        serve_feed(200, feed("0.3.0", url(path), signer_.sign(bytes, comment)));
        return call("check");
    }

    window::InvokeAnswer call(const std::string& command) {
        auto answer = app_->invoke("plugin:updater|" + command);
        // An invoke without an answer becomes a failed answer with a text of its own, so the
        // comparison in the test fails readably.
        return answer.value_or(window::InvokeAnswer{false, Json("no answer")});
    }

    // Gathers the payloads recorded under the progress event's name into one list, so a test can
    // compare the whole sequence, including that nothing extra was sent.
    std::vector<Json> progress() {
        std::vector<Json> payloads;
        for (const auto& event : app_->backend().emitted(update_progress_event)) {
            payloads.push_back(event.payload);
        }
        return payloads;
    }

    // Where a downloaded package waits for the install. Tests look at this file to see whether a
    // package was kept or dropped, and change it to imitate damage on disk.
    std::filesystem::path staged_package() const {
        return home_.cache_home() / "io.yelt.desktop" / "updates-v1" / "update-package-v1";
    }

    // Both directories are declared before the server and the application and so are destroyed
    // after them, as members go in reverse order: the files outlast what uses them.
    test_support::PrivateHome home_;
    test_support::TempDir dir_;
    test_support::TestSigner signer_;
    test_support::TestSigner other_signer_;
    test_tls::TestCertificates certificates_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    Served served_;
    std::unique_ptr<test_support::RunningApp> app_;
    std::filesystem::path executable_;
    const std::string old_program_ = program("old", 300);
    const std::string new_program_ = program("new", 10'000);
};

// One application serves all the cases, because only the feed changes between them and each check
// asks the endpoint again.
TEST_F(UpdaterPlugin, CheckAnswersTheNewerSignedReleaseOrNull) {
    ASSERT_TRUE(start(settings({url("/feed")})));
    // The package is not served in this test. A check judges the feed and the signature's
    // statement, and the bytes are here only to have something to sign.
    const std::string bytes = new_program_;
    auto signed_for = [&](const std::string& comment) {
        return signer_.sign(bytes, comment);
    };
    const Json description = {{"currentVersion", running_version},
                              {"version", "0.3.0"},
                              {"date", "2026-12-16T09:00:00Z"},
                              {"notes", "Quicker start."}};
    struct Case {
        const char* name;
        int status;
        std::string body;
        window::InvokeAnswer expected;
    };
    // The feeds that offer the running version, an older one or a pre-release are signed for the
    // version they announce, so their null comes from comparing versions and not from a signature
    // problem. In semantic versioning a pre-release such as `-rc.1` ranks below the release with
    // the same numbers. The deeply nested feed has balanced brackets and is refused for its depth:
    // a parser that calls itself for each level could run out of stack on it.
    const std::vector<Case> cases = {
        {"newer release", 200, feed("0.3.0", url("/package"), signed_for("version:0.3.0")),
         ok(description)},
        {"the running version", 200,
         feed(running_version, url("/package"), signed_for("version:" + running_version)),
         ok(nullptr)},
        {"an older version", 200, feed("0.2.5", url("/package"), signed_for("version:0.2.5")),
         ok(nullptr)},
        {"a pre-release of the running version", 200,
         feed(running_version + "-rc.1", url("/package"),
              signed_for("version:" + running_version + "-rc.1")),
         ok(nullptr)},
        {"nothing to offer", 204, "", ok(nullptr)},
        {"malformed feed", 200, "{\"version\": \"0.3.0\"",
         error("The update feed is malformed: it is not JSON.")},
        {"a feed nested 150,000 levels deep", 200,
         R"({"version":"0.3.0","x":)" + std::string(150'000, '[') + std::string(150'000, ']') +
             R"(,"platforms":{}})",
         error("The update feed is malformed: it is not JSON.")},
        {"server error", 500, "",
         error("The update server answered with status 500. Try again later.")},
        {"signature without a version", 200,
         feed("0.3.0", url("/package"), signed_for("timestamp:1797418651\tfile:yelt")),
         error(missing_version)},
        {"signed for another version", 200,
         feed("0.3.0", url("/package"), signed_for("version:0.2.80")),
         error("The update was signed for version 0.2.80 but the update endpoint announced "
               "version 0.3.0. The endpoint response may have been tampered with to force "
               "installing a different release.")},
        {"signed with another key", 200,
         feed("0.3.0", url("/package"), other_signer_.sign(bytes, "version:0.3.0")),
         error(format_text(updater_messages::signature_wrong_key, other_signer_.key_id(),
                           signer_.key_id()))},
        {"package over http", 200,
         feed("0.3.0", url("/package", "http"), signed_for("version:0.3.0")),
         error(format_text(updater_messages::feed_package_not_https, url("/package", "http")))},
    };
    for (const auto& c : cases) {
        serve_feed(c.status, c.body);
        EXPECT_EQ(call("check"), c.expected) << c.name;
    }
}

TEST_F(UpdaterPlugin, EndpointsAreTriedInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        window::InvokeAnswer expected;
    };
    // The feed offers the running version, so null means that it was reached and read. The signed
    // text is a mere `x`, since no package is downloaded here.
    serve_feed(200, feed(running_version, url("/package"),
                         signer_.sign("x", "version:" + running_version)));
    // In the second case the first address refuses the connection and the second answers 503, and
    // the caller sees the 503, the failure of the last endpoint. Port 1 is used as a place where
    // nothing is expected to listen.
    const std::vector<Case> cases = {
        {"the second answers", {url("/unavailable"), url("/feed")}, ok(nullptr)},
        {"none answers",
         {"https://127.0.0.1:1/feed", url("/unavailable")},
         error("The update server answered with status 503. Try again later.")},
        {"nothing listens",
         {"https://127.0.0.1:1/feed"},
         error(updater_messages::server_unreachable)},
    };
    for (const auto& c : cases) {
        // The endpoints belong to the settings handed over when the plugin is added, so each case
        // needs a new application.
        ASSERT_TRUE(start(settings(c.endpoints))) << c.name;
        EXPECT_EQ(call("check"), c.expected) << c.name;
    }
}

TEST_F(UpdaterPlugin, AServerWithoutATrustedCertificateIsNotUsed) {
    serve_feed(200, feed(running_version, url("/package"),
                         signer_.sign("x", "version:" + running_version)));
    // Server and feed are the same as for a check that succeeds; only the authority file is left
    // out. The caller gets the same message as for a server that cannot be reached.
    ASSERT_TRUE(start(settings({url("/feed")}), false));
    EXPECT_EQ(call("check"), error(updater_messages::server_unreachable));
}

TEST_F(UpdaterPlugin, PlainHttpFeedIsRefusedWhenTheUpdaterJoins) {
    auto started = start(settings({url("/feed", "http")}));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "The update endpoint `" + url("/feed", "http") +
                                   "` is not an https address; the updater only reads its feed "
                                   "over https.");
    // The plugin was not added, so the command fails as one for an unknown plugin, not with a
    // message of the updater.
    EXPECT_EQ(call("check"), error("plugin updater not found"));
}

TEST_F(UpdaterPlugin, DownloadReportsProgressAndWhatArrived) {
    const std::string digest = hex_lower(sha256(new_program_));
    const Json downloaded = {{"version", "0.3.0"}, {"length", 10'000}, {"sha256", digest}};
    auto started = [](int length) {
        return Json{{"event", "started"}, {"contentLength", length}};
    };
    auto part = [](int chunk, int so_far) {
        return Json{{"event", "progress"},
                    {"chunkLength", chunk},
                    {"downloaded", so_far},
                    {"contentLength", 10'000}};
    };
    const Json finished = {
        {"event", "finished"}, {"downloaded", 10'000}, {"contentLength", 10'000}};
    // One flipped bit in byte 5000, inside the second part, keeps the length the same. The
    // download therefore runs to its end, and only the signature can tell the difference.
    std::string tampered = new_program_;
    tampered[5000] ^= 0x20;
    struct Case {
        const char* name;
        std::string path;
        std::string served;  // what the server sends for the signed package
        window::InvokeAnswer expected;
        std::vector<Json> events;
    };
    // In parts, the 10,000 bytes arrive as 4096, 4096 and 1808, with running totals of 4096, 8192
    // and 10,000. A server that ignores ranges gives a single chunk of 10,000. The altered package
    // reports the same events up to `finished`, because that event says that the bytes have
    // arrived, not that they passed; the refusal comes in the command's answer.
    const std::vector<Case> cases = {
        {"in parts",
         "/package",
         new_program_,
         ok(downloaded),
         {started(10'000), part(4096, 4096), part(4096, 8192), part(1808, 10'000), finished}},
        {"whole, from a server without ranges",
         "/whole",
         new_program_,
         ok(downloaded),
         {started(10'000), part(10'000, 10'000), finished}},
        {"altered on the way",
         "/package",
         tampered,
         error(updater_messages::package_signature_mismatch),
         {started(10'000), part(4096, 4096), part(4096, 8192), part(1808, 10'000), finished}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(start(settings({url("/feed")}))) << c.name;
        // A new application has not found a release yet, so a download before the check is
        // refused. It sends no events either, or they would show up in the comparison below.
        EXPECT_EQ(call("download"), error(updater_messages::nothing_to_download)) << c.name;
        ASSERT_TRUE(publish_and_check(new_program_, c.path).ok) << c.name;
        // Swapped after the check: the signature already found was made for `new_program_`,
        // whatever the server sends from here on.
        serve_package(c.served);
        EXPECT_EQ(call("download"), c.expected) << c.name;
        EXPECT_EQ(progress(), c.events) << c.name;
        // After a refusal the staged file must read as empty, so that altered bytes are not left
        // for a later install.
        EXPECT_EQ(read_file(staged_package()), c.expected.ok ? new_program_ : "") << c.name;
    }
}

TEST_F(UpdaterPlugin, InstallReplacesTheExecutableWithTheVerifiedPackage) {
    ASSERT_TRUE(start(settings({url("/feed")})));
    EXPECT_EQ(call("install"), error(updater_messages::nothing_to_install));
    ASSERT_TRUE(publish_and_check(new_program_).ok);
    ASSERT_TRUE(call("download").ok);
    EXPECT_EQ(call("install"), ok(nullptr));
    EXPECT_EQ(read_file(executable_), new_program_);
    EXPECT_EQ(read_file(executable_.string() + ".previous"), old_program_);
    struct stat installed {};
    ASSERT_EQ(::stat(executable_.c_str(), &installed), 0);
    // `st_mode` also carries the file type, which the mask removes. The expected mode is the one
    // SetUp gave the old program, so the new file has to take it over.
    EXPECT_EQ(installed.st_mode & 07777, 0751u);
    EXPECT_FALSE(std::filesystem::exists(staged_package()));
    // A successful install uses up the staged package, so a second one has nothing to work with
    // and is refused like an install before any download.
    EXPECT_EQ(call("install"), error(updater_messages::nothing_to_install));
}

TEST_F(UpdaterPlugin, InstallRefusesWhatItCannotPutInPlace) {
    struct Case {
        const char* name;
        std::function<void()> disturb;  // between download and install
        window::InvokeAnswer expected;
        bool package_kept;
    };
    // The first case shows that the package is verified again at install, after it already passed
    // at download. `package_kept` separates the two failures: a package that no longer matches its
    // signature is dropped, while a good one that could not be put in place stays.
    const std::vector<Case> cases = {
        {"kept package altered on disk",
         [this] {
             auto bytes = read_file(staged_package());
             bytes[100] ^= 1;
             write_file(staged_package(), bytes);
         },
         error(updater_messages::package_signature_mismatch), false},
        {"executable gone", [this] { std::filesystem::remove(executable_); },
         error("The update could not be installed: reading the program's executable (No such "
               "file or directory)."),
         true},
    };
    for (const auto& c : cases) {
        // Needed for each round because a case may have removed the executable, and `start` does
        // not bring it back.
        write_file(executable_, old_program_);
        ASSERT_TRUE(start(settings({url("/feed")}))) << c.name;
        ASSERT_TRUE(publish_and_check(new_program_).ok) << c.name;
        ASSERT_TRUE(call("download").ok) << c.name;
        c.disturb();
        EXPECT_EQ(call("install"), c.expected) << c.name;
        // Compared with the new program and not with the old one, because in one case there is no
        // executable left to read.
        EXPECT_NE(read_file(executable_), new_program_) << c.name;
        EXPECT_EQ(std::filesystem::exists(staged_package()), c.package_kept) << c.name;
    }
}

TEST_F(UpdaterPlugin, DownloadAndInstallInOneCall) {
    struct Case {
        const char* name;
        std::string package;
        window::InvokeAnswer expected;
        std::string executable_after;
    };
    // Signed like any release, so the signature raises no objection. The refusal comes from the
    // content, a shell script where `program` makes files that begin with the ELF magic.
    const std::string not_a_program = "#!/bin/sh\necho signed but not a program\n";
    const std::vector<Case> cases = {
        {"a program", new_program_, ok(nullptr), new_program_},
        {"signed, but not a program", not_a_program, error(updater_messages::package_not_program),
         old_program_},
    };
    for (const auto& c : cases) {
        write_file(executable_, old_program_);
        ASSERT_TRUE(start(settings({url("/feed")}))) << c.name;
        // The check succeeds for the script too, since it does not look into the package; the
        // refusal has to come from the next call.
        ASSERT_TRUE(publish_and_check(c.package).ok) << c.name;
        EXPECT_EQ(call("download_and_install"), c.expected) << c.name;
        EXPECT_EQ(read_file(executable_), c.executable_after) << c.name;
        // The staged package is gone either way: used up by the install, or dropped with the
        // refusal.
        EXPECT_FALSE(std::filesystem::exists(staged_package())) << c.name;
        // No leftover new file beside the executable.
        std::vector<std::string> beside;
        for (const auto& entry : std::filesystem::directory_iterator(executable_.parent_path())) {
            beside.push_back(entry.path().filename().string());
        }
        // A directory is listed in no fixed order, so the names are sorted before the comparison.
        // `yelt.previous` is expected only where the executable was replaced.
        std::sort(beside.begin(), beside.end());
        const std::vector<std::string> expected_beside =
            c.expected.ok ? std::vector<std::string>{"yelt", "yelt.previous"}
                          : std::vector<std::string>{"yelt"};
        EXPECT_EQ(beside, expected_beside) << c.name;
    }
}

}  // namespace
}  // namespace yelt::updater
