#pragma once

// A sign-in broker for tests: an HTTPS server on 127.0.0.1 with a certificate from an authority
// made for the test, answering the broker routes with what each test scripts, and keeping every
// request it received.

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "support/temp_dir.hpp"
#include "test_tls.hpp"
#include "workforce_broker/broker_transport.hpp"

namespace yelt::workforce_broker::testing {

struct Reply {
    int status = 200;
    std::string body;
};

inline Reply json_reply(const Json& body, int status = 200) {
    return Reply{status, body.dump()};
}
inline Reply code_reply(int status, std::string_view code) {
    return Reply{status, Json{{"code", code}}.dump()};
}

struct Received {
    std::string route;
    std::string body_text;  // as sent
    Json body;              // null for a GET
    std::string request_id;
};

class TestBroker {
  public:
    // Answers a request to a route from its JSON body.
    using Handler = std::function<Reply(const Json& body)>;

    TestBroker();
    ~TestBroker();
    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    bool running() const { return port_ > 0; }
    std::string origin() const;
    // Builds clients that trust the test authority (and nothing else).
    HttpsClientFactory client_factory() const;

    // The answer for every later request to the route; a route without one answers 404.
    void on(const std::string& route, Handler handler);
    void on(const std::string& route, Reply reply);

    std::vector<Received> received() const;
    std::vector<std::string> routes() const;
    std::size_t count(const std::string& route) const;

  private:
    Reply answer(const std::string& route, const httplib::Request& request);

    test_support::TempDir dir_;
    test_tls::TestCertificates certificates_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<Received> received_;
};

// One-way signals between a broker handler and the test, for requests that must wait until the
// test has done something else. No time limits: each side waits for the other's step.
class Gate {
  public:
    void open();
    void wait();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace yelt::workforce_broker::testing
