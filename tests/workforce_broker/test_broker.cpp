/*
 * Each request runs on a server thread through answer(), which records it and picks its handler
 * under mutex_, while the test thread scripts replies with on() and reads the record back with
 * received(). If the certificates, the server or the bind fail, the constructor returns without a
 * usable port, so a test must check running() before it uses origin().
 */
#include "test_broker.hpp"

namespace yelt::workforce_broker::testing {

TestBroker::TestBroker() {
    certificates_ = test_tls::make_test_certificates(dir_.path());
    if (certificates_.ca_file.empty()) {
        return;
    }
    server_ = std::make_unique<httplib::SSLServer>(certificates_.server_cert_file.c_str(),
                                                   certificates_.server_key_file.c_str());
    if (!server_->is_valid()) {
        return;
    }
    // The pattern must match the whole path: /auth/token gives the route "token", while a path
    // with digits or a second slash never reaches answer() and is not recorded.
    auto serve = [this](const httplib::Request& request, httplib::Response& response) {
        auto route = request.matches[1].str();
        auto reply = answer(route, request);
        response.status = reply.status;
        response.set_content(reply.body, "application/json");
    };
    server_->Get(R"(/auth/([a-z-]+))", serve);
    server_->Post(R"(/auth/([a-z-]+))", serve);
    // Binding before the thread starts means port_ is final before another thread or origin() can
    // read it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ > 0) {
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // A stop() that came before the loop began would be missed and the loop never end.
        while (!server_->is_running()) {
            std::this_thread::yield();
        }
    }
}

// stop() makes listen_after_bind() return so that join() can finish. A handler still waiting on a
// closed Gate would hold this up, so open gates before the broker goes away.
TestBroker::~TestBroker() {
    if (server_) {
        server_->stop();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string TestBroker::origin() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

HttpsClientFactory TestBroker::client_factory() const {
    auto ca_file = certificates_.ca_file.string();
    return [ca_file](const HttpsClientOptions& options) {
        auto trusting = options;
        trusting.ca_file = ca_file;
        return make_https_client(trusting);
    };
}

void TestBroker::on(const std::string& route, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[route] = std::move(handler);
}

void TestBroker::on(const std::string& route, Reply reply) {
    on(route, [reply](const Json&) { return reply; });
}

Reply TestBroker::answer(const std::string& route, const httplib::Request& request) {
    // With exceptions off, malformed JSON becomes a discarded value that is still recorded and
    // handed to the handler.
    Json body = request.method == "POST" ? Json::parse(request.body, nullptr, false) : Json();
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        received_.push_back(
            {route, request.body, body, request.get_header_value("x-yelt-request-id")});
        auto found = handlers_.find(route);
        if (found != handlers_.end()) {
            // A copy, so on() can replace the entry while this handler runs.
            handler = found->second;
        }
    }
    // Outside the lock: a handler may wait for the test.
    return handler ? handler(body) : Reply{404, "{}"};
}

std::vector<Received> TestBroker::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> TestBroker::routes() const {
    std::vector<std::string> routes;
    for (const auto& request : received()) {
        routes.push_back(request.route);
    }
    return routes;
}

std::size_t TestBroker::count(const std::string& route) const {
    std::size_t n = 0;
    for (const auto& request : received()) {
        n += request.route == route ? 1 : 0;
    }
    return n;
}

void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    changed_.notify_all();
}

void Gate::wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and an open() that came first; open_ is never reset,
    // so later waits return at once.
    changed_.wait(lock, [this] { return open_; });
}

}  // namespace yelt::workforce_broker::testing
