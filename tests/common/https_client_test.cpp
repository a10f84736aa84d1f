/*
 * Sends real requests through the HTTPS client to a local TLS server and checks what comes back as
 * an answer and what as a failure. For each test the fixture makes new certificates, registers the
 * routes, binds a port and serves on a background thread. The send helper builds a client that
 * trusts the test authority, and url points it at the bound port. Any HTTP status counts as an
 * answer, even when the body was dropped, while refused schemes, untrusted certificates and
 * timeouts are failures.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/https_client.hpp"
#include "support/background_server.hpp"
#include "support/temp_dir.hpp"
#include "test_tls.hpp"

namespace yelt {
namespace {

// An HTTPS server on 127.0.0.1 with a certificate from an authority made for the test.
class HttpsClientTest : public ::testing::Test {
  protected:
    // A failed ASSERT here leaves the method early and skips the test body, but TearDown still
    // runs, possibly with no server or thread.
    void SetUp() override {
        certificates_ = test_tls::make_test_certificates(dir_.path());
        // make_test_certificates returns empty paths when any step fails.
        ASSERT_FALSE(certificates_.ca_file.empty());
        server_ = std::make_unique<httplib::SSLServer>(certificates_.server_cert_file.c_str(),
                                                       certificates_.server_key_file.c_str());
        ASSERT_TRUE(server_->is_valid());
        server_->Get("/answer", [](const httplib::Request& request, httplib::Response& response) {
            response.set_header("X-Yelt-Reference", "ref-1");
            response.set_content("seen " + request.get_header_value("x-yelt-request-id"),
                                 "text/plain");
        });
        server_->Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.status = 201;
            response.set_content(request.get_header_value("Content-Type") + " " + request.body,
                                 "text/plain");
        });
        server_->Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/answer");
        });
        // One byte above the 65,536 that /limit sends, which still has to arrive whole. The 503
        // shows that the status is kept when the body is not.
        server_->Get("/large", [](const httplib::Request&, httplib::Response& response) {
            response.status = 503;
            response.set_content(std::string(65'537, 'x'), "text/plain");
        });
        // Chunked answers carry no Content-Length, so the client can learn the size only by
        // reading: 10 parts of 10,000 bytes make 100,000.
        server_->Get("/large-undeclared", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain",
                                                  [](std::size_t, httplib::DataSink& sink) {
                                                      const std::string part(10'000, 'z');
                                                      for (int i = 0; i < 10; ++i) {
                                                          sink.write(part.data(), part.size());
                                                      }
                                                      sink.done();
                                                      return true;
                                                  });
        });
        server_->Get("/cut", [](const httplib::Request&, httplib::Response& response) {
            // Announces 1,000 bytes, sends 10 and gives up.
            response.set_content_provider(
                1'000, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // The first call, at offset 0, writes 10 bytes. The next call has offset 10
                    // and returns false, which ends the answer 990 bytes short.
                    if (offset > 0) {
                        return false;
                    }
                    sink.write("0123456789", 10);
                    return true;
                });
        });
        server_->Get("/limit", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(65'536, 'y'), "text/plain");
        });
        server_->Get("/slow", [](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            response.set_content("late", "text/plain");
        });
        // Binding comes before serving, so the port is known when tests build their URLs, and the
        // system picks a free one.
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = test_support::serve_in_background(*server_);
    }

    // stop makes the serving loop return, and only then can join finish; in the other order join
    // would wait forever. Both checks cover a SetUp that ended early.
    void TearDown() override {
        if (server_) {
            server_->stop();
        }
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::string url(const std::string& path, const std::string& scheme = "https") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Builds a new client for each call. If that fails, the error is wrapped in an HttpsFailure,
    // so tests handle a single error type. The default of 20 seconds leaves ordinary requests
    // ample time, and the timeout test passes its own limit.
    std::expected<HttpsResponse, HttpsFailure> send(
        HttpsRequest request,
        std::chrono::milliseconds timeout = std::chrono::milliseconds{20'000}) {
        HttpsClientOptions options;
        options.timeout = timeout;
        options.ca_file = certificates_.ca_file.string();
        auto client = make_https_client(options);
        if (!client) {
            return std::unexpected(HttpsFailure{false, client.error()});
        }
        return (*client)->send(request);
    }

    // Members are destroyed in reverse order, so thread_ goes before the server_ it uses. TearDown
    // must have joined it by then, because destroying a joinable std::thread terminates the
    // program.
    test_support::TempDir dir_;
    test_tls::TestCertificates certificates_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(HttpsClientTest, GetCarriesHeadersAndReturnsTheAnswer) {
    auto answer = send({HttpMethod::Get, url("/answer"), {{"x-yelt-request-id", "id-7"}}, ""});
    ASSERT_TRUE(answer) << answer.error().detail;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "seen id-7");
    // The server sets this header as X-Yelt-Reference, so finding it under a lowercase name shows
    // that case does not matter.
    EXPECT_EQ(find_header(answer->headers, "x-yelt-reference"), "ref-1");
}

TEST_F(HttpsClientTest, PostSendsItsBody) {
    auto answer = send(
        {HttpMethod::Post, url("/echo"), {{"Content-Type", "application/json"}}, R"({"a":1})"});
    ASSERT_TRUE(answer) << answer.error().detail;
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, R"(application/json {"a":1})");
}

TEST_F(HttpsClientTest, RedirectIsAnAnswerNotFollowed) {
    auto answer = send({HttpMethod::Get, url("/moved"), {}, ""});
    ASSERT_TRUE(answer) << answer.error().detail;
    EXPECT_EQ(answer->status, 302);
    // A client that followed the redirect would get "seen " from /answer, since this request
    // carries no id header.
    EXPECT_NE(answer->body, std::optional<std::string>("seen "));
}

// A missing body has two causes, and body_too_long separates them: /large and /large-undeclared
// exceed the limit, while /cut breaks off early and leaves the flag false. /limit returns all
// 65,536 bytes.
TEST_F(HttpsClientTest, BodiesAboveTheLimitAreDroppedAndToldApartFromUnreadOnes) {
    struct Case {
        std::string path;
        std::uint16_t status;
        std::optional<std::size_t> body_size;
        bool too_long;
    };
    const std::vector<Case> cases = {
        {"/large", 503, std::nullopt, true},
        {"/large-undeclared", 200, std::nullopt, true},
        {"/cut", 200, std::nullopt, false},
        {"/limit", 200, 65'536, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto answer = send({HttpMethod::Get, url(c.path), {}, ""});
        ASSERT_TRUE(answer) << answer.error().detail;
        EXPECT_EQ(answer->status, c.status);
        // Compares sizes only, with nullopt for no body, so a missing body cannot pass for an
        // empty one.
        EXPECT_EQ(answer->body ? std::optional(answer->body->size()) : std::nullopt, c.body_size);
        EXPECT_EQ(answer->body_too_long, c.too_long);
    }
}

TEST_F(HttpsClientTest, RefusalsAreFailures) {
    // Plain http is refused before anything is sent.
    auto plain = send({HttpMethod::Get, url("/answer", "http"), {}, ""});
    ASSERT_FALSE(plain);
    EXPECT_FALSE(plain.error().timed_out);

    // Without the test authority the server's certificate is not trusted.
    HttpsClientOptions system_roots;
    auto client = make_https_client(system_roots);
    // Creating the client succeeds without the test authority; the refusal comes from send, during
    // the connection.
    ASSERT_TRUE(client);
    auto untrusted = (*client)->send({HttpMethod::Get, url("/answer"), {}, ""});
    ASSERT_FALSE(untrusted);
    EXPECT_FALSE(untrusted.error().timed_out);
}

TEST_F(HttpsClientTest, TimeLimitCoversTheWholeSend) {
    // The handler waits 1,500 ms, five times the limit given here, so the failure must be marked
    // as a timeout.
    auto late = send({HttpMethod::Get, url("/slow"), {}, ""}, std::chrono::milliseconds{300});
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().timed_out);
}

}  // namespace
}  // namespace yelt
