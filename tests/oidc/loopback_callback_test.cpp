/*
 * Tests the wait for the browser's redirect over real sockets. RunningWait runs
 * await_loopback_callback on a thread of its own while the test sends raw requests to its port,
 * reads the page that comes back and then asks for the result. A request for the root path settles
 * the wait, with the code or with a rejection; other requests get the failure page and the wait
 * goes on. Sign-out, time-out and failures of the listener or the page end it as well. The
 * remaining tests check the rule for peers and the page itself without a running wait.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

#include "account_storage/storage_messages.hpp"
#include "common/base64.hpp"
#include "loopback_client.hpp"
#include "oidc/callback_page.hpp"
#include "oidc/loopback_callback.hpp"
#include "oidc/oidc_messages.hpp"
#include "sign_in/pkce.hpp"

namespace yelt::oidc {
namespace {

using namespace std::chrono_literals;
using testing::get_request;
using testing::round_trip;
using testing::status_line;
using Result = std::expected<std::string, std::string>;

const std::string ok_status = "HTTP/1.1 200 OK";
const std::string bad_status = "HTTP/1.1 400 Bad Request";

// Short budgets so that slow requests and the time-out are seen quickly; the wait limit is long
// enough that only the time-out test reaches it.
CallbackTimings quick_timings() {
    // Starts from the defaults, so the write budget, which is not set here, keeps its normal
    // value.
    CallbackTimings timings;
    timings.wait_limit = 30s;
    timings.accept_pause = 10ms;
    // A request whose head is never completed uses up this whole time before it is answered, so it
    // adds directly to the length of the test.
    timings.read_budget = 300ms;
    return timings;
}

// A listening socket on every IPv6 and IPv4 address ([::], not only IPv6), which a listener of
// the program never is: through it a peer outside the loopback interface can be seen, since an
// IPv4 client shows as ::ffff:127.0.0.1. Gives the socket and its port.
std::pair<platform::UniqueFd, std::uint16_t> dual_stack_listener() {
    platform::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Has to be cleared before bind. With the option on, the socket would take IPv6 clients only
    // and no IPv4-mapped peer could reach it.
    int off = 0;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // Zeroed, so the port is 0 and the system picks a free one. getsockname later writes the
    // chosen port into the same structure.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    // The calls depend on each other and run from left to right; the first failure skips the rest.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 8) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // An empty descriptor tells the caller of the failure; the test asserts on it before it
        // uses the port.
        return {platform::UniqueFd(), 0};
    }
    return {std::move(fd), ntohs(address.sin6_port)};
}

// Sends one request from ::1 and gives the whole answer.
std::string round_trip_v6(std::uint16_t port, std::string_view request) {
    platform::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    // MSG_NOSIGNAL turns a connection the peer has closed into an ordinary error, where SIGPIPE
    // would end the test program. A send that takes only part of the request counts as a failure
    // as well.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        // The same empty text as for a connection closed without an answer, so a caller expecting
        // a status line fails in both cases.
        return {};
    }
    std::string answer;
    char buffer[8192];
    // Reads until the peer closes (0) or an error comes (-1). It relies on the server closing the
    // connection after its page, which the page's header announces.
    for (ssize_t got; (got = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
}

// A wait running on its own thread, as the sign-in job runs it.
class RunningWait {
  public:
    // Delegates to the other constructor, so the thread is started in one place.
    explicit RunningWait(CallbackTimings timings = quick_timings())
        : RunningWait(opened_listener(), timings) {}
    // Takes ownership of the listener, which lets a test hand in an adopted or broken socket. The
    // state is new for each wait, and a failing random source throws here.
    RunningWait(platform::LoopbackListener listener, CallbackTimings timings)
        : state_(sign_in::random_url_token(32).value()) {
        // Has to be read before the listener is moved into the thread. A listener without a usable
        // socket gives 0.
        port_ = listener.port().value_or(0);
        // Started in the body, when the members the thread uses are already built. The lambda is
        // mutable because it moves the listener on. It also keeps a pointer to this object, which
        // therefore must stay where it is.
        result_ = std::async(std::launch::async, [this, timings,
                                                  l = std::move(listener)]() mutable {
            return await_loopback_callback(std::move(l), state_, snapshot_, generation_, timings);
        });
    }

    static platform::LoopbackListener opened_listener() {
        auto listener = platform::LoopbackListener::open();
        EXPECT_TRUE(listener.has_value());
        return std::move(*listener);
    }

    std::uint16_t port() const { return port_; }
    const std::string& state() const { return state_; }
    // Gives the live object and not a copy, so a test can sign out while the thread is waiting.
    account_storage::SessionGeneration& generation() { return generation_; }
    // A limit of 0 ms only asks for the present state. The answer is meaningful because the task
    // was started with launch::async and so is never deferred.
    bool ended_within(std::chrono::milliseconds limit) {
        return result_.wait_for(limit) == std::future_status::ready;
    }
    // Blocks until the wait is over and can be called once, since get() empties the future.
    Result result() { return result_.get(); }

  private:
    std::string state_;
    account_storage::SessionGeneration generation_;
    // Initialised from generation_ and so declared after it. As the number is fixed before the
    // thread starts, an advance made right after construction counts as a sign-out even if the
    // thread has not yet run.
    std::uint64_t snapshot_ = generation_.current();
    std::uint16_t port_ = 0;
    // Declared last so that it is destroyed first: the destructor of a future from std::async
    // waits for the thread, which still uses the state and the generation above.
    std::future<Result> result_;
};

// Requests for the root path, good and bad. Even a rejected one ends the wait, so a case checks
// both the page the browser sees and the result the sign-in gets.
TEST(LoopbackCallback, CallbacksThatEndTheWait) {
    struct Case {
        std::string name;
        // The target with "{state}" standing for the expected state.
        std::string target;
        Result result;
        std::string status;
    };
    const auto rejected = std::unexpected(std::string(callback_rejected_message));
    // A repeated code or state is refused even if both copies agree, and session_state must not be
    // taken for state. Values are decoded as form data: in a%2Fb+c the %2F becomes a slash and the
    // plus a space.
    const std::vector<Case> cases = {
        {"code then state", "/?code=abc&state={state}", std::string("abc"), ok_status},
        {"state then code among other pairs", "/?session_state=x&state={state}&code=abc&x=1",
         std::string("abc"), ok_status},
        {"code decoded", "/?code=a%2Fb+c&state={state}", std::string("a/b c"), ok_status},
        {"code twice, both alike", "/?code=abc&code=abc&state={state}", rejected, bad_status},
        {"provider error redirect", "/?error=access_denied&error_description=no&state={state}",
         rejected, bad_status},
        {"state off by one character", "/?code=abc&state={state}x", rejected, bad_status},
        {"state twice", "/?code=abc&state={state}&state={state}", rejected, bad_status},
        {"no state", "/?code=abc", rejected, bad_status},
        {"empty code", "/?code=&state={state}", rejected, bad_status},
        {"no query", "/", rejected, bad_status},
        {"empty target", "", rejected, bad_status},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new wait for each case, because the one request ends it.
        RunningWait wait;
        std::string target = c.target;
        if (auto at = target.find("{state}"); at != std::string::npos) {
            // 7 is the length of "{state}". Cases without the placeholder are sent as they stand.
            target.replace(at, 7, wait.state());
        }
        // A second pass for the case that names the state twice. The inserted value has no braces,
        // so it cannot be found again as a placeholder.
        if (auto at = target.find("{state}"); at != std::string::npos) {
            target.replace(at, 7, wait.state());
        }
        const auto answer = round_trip(wait.port(), get_request(target));
        EXPECT_EQ(status_line(answer), c.status);
        EXPECT_EQ(wait.result(), c.result);
    }
}

// The state must be compared after decoding: a browser may escape characters that need no
// escaping.
TEST(LoopbackCallback, PercentEncodedStateIsAccepted) {
    RunningWait wait;
    std::string encoded;
    for (char c : wait.state()) {
        // Writes a character as two hexadecimal digits, high half first: 'a' is 0x61, so 6 and 1
        // give %61.
        encoded += "%" + std::string(1, "0123456789ABCDEF"[(c >> 4) & 0xf]) +
                   std::string(1, "0123456789ABCDEF"[c & 0xf]);
    }
    const auto answer = round_trip(wait.port(), get_request("/?state=" + encoded + "&code=xyz"));
    EXPECT_EQ(status_line(answer), ok_status);
    EXPECT_EQ(wait.result(), Result(std::string("xyz")));
}

TEST(LoopbackCallback, OtherRequestsGetTheFailurePageAndTheWaitGoesOn) {
    struct Case {
        std::string name;
        std::string request;
    };
    // Two cases never finish their head. One lacks the closing blank line and is answered when the
    // read budget ends. The other fills the buffer exactly: "GET /?pad=" has 10 characters, and
    // the padding is the limit less 10.
    const std::vector<Case> cases = {
        {"favicon", get_request("/favicon.ico")},
        {"another path with the callback query", get_request("/callback?code=abc&state=s")},
        {"lower-case method", "get /?code=abc HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"POST", "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"},
        {"HEAD", "HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"no space after GET", "GET/?code=abc HTTP/1.1\r\n\r\n"},
        // Targets that are not a path would run into the host of the address they are read in.
        {"target without a leading slash", "GET `?code=abc&state=s HTTP/1.1\r\n\r\n"},
        {"target that extends the host", "GET .example/?code=abc&state=s HTTP/1.1\r\n\r\n"},
        {"head never completed", "GET /?code=abc HTTP/1.1\r\nHost: localhost\r\n"},
        {"head fills the buffer", "GET /?pad=" + std::string(callback_request_limit - 10, 'a')},
    };
    // One wait for the whole list, so each request also shows that those before it left the wait
    // running.
    RunningWait wait;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status_line(round_trip(wait.port(), c.request)), bad_status);
        // Only a glance at the present state; the callback after the loop, which must still be
        // accepted, is the stronger proof.
        EXPECT_FALSE(wait.ended_within(0ms));
    }
    const auto answer =
        round_trip(wait.port(), get_request("/?code=after-all&state=" + wait.state()));
    EXPECT_EQ(status_line(answer), ok_status);
    EXPECT_EQ(wait.result(), Result(std::string("after-all")));
}

TEST(LoopbackCallback, ConnectionClosedWithoutARequestLeavesTheWaitGoing) {
    RunningWait wait;
    { testing::LoopbackClient silent(wait.port()); }
    // The silent connection was made and closed before this one, so it comes first in the
    // listener's queue and has to be got over before this request is served.
    EXPECT_EQ(
        status_line(round_trip(wait.port(), get_request("/?state=" + wait.state() + "&code=c"))),
        ok_status);
    EXPECT_EQ(wait.result(), Result(std::string("c")));
}

TEST(LoopbackCallback, SignOutEndsTheWait) {
    RunningWait wait;
    // Needs no pause to let the thread start, since the snapshot was taken during construction.
    // With a wait limit of 30 seconds, a result with this text can only come from the sign-out.
    wait.generation().advance();
    EXPECT_EQ(
        wait.result(),
        Result(std::unexpected(std::string(account_storage::account_session_changed_message))));
}

TEST(LoopbackCallback, TimeOutClosesThePort) {
    auto timings = quick_timings();
    // Replaces the 30 seconds of the quick timings, so that no request and no sign-out is needed
    // to end the wait.
    timings.wait_limit = 200ms;
    RunningWait wait(timings);
    EXPECT_EQ(wait.result(), Result(std::unexpected(std::string(callback_timed_out_message))));
    // Tried only after the result is in, when the wait is known to be over. The port number was
    // copied at the start and outlives the listener.
    testing::LoopbackClient late(wait.port());
    EXPECT_FALSE(late.connected());
}

TEST(LoopbackCallback, PortIsClosedOnceTheCallbackArrived) {
    RunningWait wait;
    (void)round_trip(wait.port(), get_request("/?state=" + wait.state() + "&code=c"));
    // Waiting for the result first is essential: the page may reach the client before the thread
    // has closed its listener.
    ASSERT_TRUE(wait.result().has_value());
    testing::LoopbackClient second(wait.port());
    EXPECT_FALSE(second.connected());
}

TEST(LoopbackCallback, APeerOutsideTheLoopbackInterfaceGetsNoAnswer) {
    // The port is kept separately because the socket moves into the listener below.
    auto [socket, port] = dual_stack_listener();
    ASSERT_TRUE(socket);
    RunningWait wait(platform::LoopbackListener::adopt(std::move(socket)), quick_timings());
    // A well-formed callback from ::ffff:127.0.0.1 is dropped unanswered; the wait goes on.
    EXPECT_EQ(round_trip(port, get_request("/?state=" + wait.state() + "&code=stolen")), "");
    // 50 ms cover several accept pauses of 10 ms, enough time for a wrongly accepted callback to
    // end the wait.
    EXPECT_FALSE(wait.ended_within(50ms));
    // The same port and the same state, now from ::1, are accepted. So it was the peer's address
    // that got the earlier request dropped, and dropping it did no harm to the listener.
    EXPECT_EQ(status_line(round_trip_v6(port, get_request("/?state=" + wait.state() + "&code=c"))),
              ok_status);
    EXPECT_EQ(wait.result(), Result(std::string("c")));
}

// Failures of the listener itself and of the success page end the wait with their texts.
TEST(LoopbackCallback, ListenerAndPageFailuresEndTheWait) {
    // A socket that does not listen: accepting from it fails.
    {
        platform::UniqueFd idle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        RunningWait wait(platform::LoopbackListener::adopt(std::move(idle)), quick_timings());
        // The wait ends by itself here, without a client, since the error comes from accepting and
        // not from a request.
        EXPECT_EQ(wait.result(),
                  Result(std::unexpected(std::string(callback_not_received_message))));
    }
    // No socket at all: it cannot even be made non-blocking.
    {
        RunningWait wait(platform::LoopbackListener::adopt(platform::UniqueFd()), quick_timings());
        EXPECT_EQ(wait.result(),
                  Result(std::unexpected(std::string(callback_unprotected_message))));
    }
    // A success page that cannot be written within its budget (one microsecond, over before the
    // page has even been filled in).
    {
        auto timings = quick_timings();
        timings.write_budget = 1us;
        RunningWait wait(timings);
        const auto answer =
            round_trip(wait.port(), get_request("/?state=" + wait.state() + "&code=c"));
        EXPECT_EQ(answer, "");
        // The callback was valid, yet its code is not handed on: a page that could not be
        // delivered turns the whole wait into a failure.
        EXPECT_EQ(wait.result(), Result(std::unexpected(std::string(callback_unfinished_message))));
    }
}

// Checks the rule for peers directly, including addresses that a test on one machine could hardly
// connect from.
TEST(LoopbackPeers, OnlyLoopbackAddressesAreServed) {
    using Family = platform::PeerAddress::Family;
    struct Case {
        std::string name;
        Family family;
        // Four bytes for IPv4 and sixteen for IPv6, in network order.
        std::vector<std::uint8_t> bytes;
        bool served;
    };
    std::vector<std::uint8_t> v6_loopback(16, 0);
    v6_loopback[15] = 1;
    std::vector<std::uint8_t> v6_other(16, 0);
    v6_other[15] = 2;
    // The mapped form is ten zero bytes, two of 0xff and then the IPv4 address; bytes 13 and 14
    // stay 0, which gives 127.0.0.1.
    std::vector<std::uint8_t> v4_mapped(16, 0);
    v4_mapped[10] = v4_mapped[11] = 0xff;
    v4_mapped[12] = 127;
    v4_mapped[15] = 1;
    const std::vector<Case> cases = {
        {"127.0.0.1", Family::ipv4, {127, 0, 0, 1}, true},
        {"127.255.3.4", Family::ipv4, {127, 255, 3, 4}, true},
        {"10.0.0.1", Family::ipv4, {10, 0, 0, 1}, false},
        {"128.0.0.1", Family::ipv4, {128, 0, 0, 1}, false},
        {"::1", Family::ipv6, v6_loopback, true},
        {"::2", Family::ipv6, v6_other, false},
        {"::ffff:127.0.0.1", Family::ipv6, v4_mapped, false},
        {"another family", Family::other, {127, 0, 0, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::PeerAddress peer;
        peer.family = c.family;
        // Copies as many bytes as the case has; the family tells how many of them count.
        std::copy(c.bytes.begin(), c.bytes.end(), peer.bytes);
        EXPECT_EQ(platform::is_loopback_peer(peer), c.served);
    }
}

TEST(CallbackPage, AnswersCarryTheirHeadersAndAFilledPage) {
    struct Case {
        CallbackOutcome outcome;
        std::string status;
        std::string heading;
        std::string title;
    };
    const std::vector<Case> cases = {
        {CallbackOutcome::success, ok_status, "Sign-in received.", "Yelt sign-in received"},
        {CallbackOutcome::failure, bad_status, "Sign-in didn\u2019t finish.",
         "Yelt sign-in did not finish"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const auto answer = callback_page_answer(c.outcome);
        // The first blank line ends the head, and whatever follows is the page.
        const auto split = answer.find("\r\n\r\n");
        ASSERT_NE(split, std::string::npos);
        // Keeps the line break of the last header (2 characters) for the exact comparison, while
        // the page starts after all 4.
        const auto head = answer.substr(0, split + 2);
        const auto page = answer.substr(split + 4);
        // Compared as one text, so an added, missing or moved header fails. The policy allows
        // images and fonts from data: addresses only, which fits a page that carries its own
        // files. The length is counted in bytes, as the page's curly apostrophe takes more than
        // one.
        EXPECT_EQ(head, c.status +
                            "\r\n"
                            "Content-Type: text/html; charset=utf-8\r\n"
                            "Content-Security-Policy: default-src 'none'; style-src "
                            "'unsafe-inline'; img-src data:; font-src data:; base-uri 'none'; "
                            "form-action 'none'; frame-ancestors 'none'\r\n"
                            "Referrer-Policy: no-referrer\r\n"
                            "X-Content-Type-Options: nosniff\r\n"
                            "Cache-Control: no-store\r\n"
                            "Connection: close\r\n"
                            "Content-Length: " +
                            std::to_string(page.size()) + "\r\n");
        // Two opening braces mark a placeholder, so none may be left after filling in.
        EXPECT_EQ(page.find("{{"), std::string::npos);
        EXPECT_NE(page.find("<h1 id=\"sign-in-heading\">" + c.heading + "</h1>"),
                  std::string::npos);
        EXPECT_NE(page.find("<title>" + c.title + "</title>"), std::string::npos);
    }
}

TEST(CallbackPage, WritingStopsAtTheEndOfTheWait) {
    struct Case {
        std::string name;
        // Kept as a distance from now and added just before the call, so the time spent on
        // connecting is not taken from it.
        std::chrono::steady_clock::duration deadline_from_now;
        bool written;
    };
    const std::vector<Case> cases = {
        {"time left", 10s, true},
        {"wait already over", -1s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto listener = platform::LoopbackListener::open();
        ASSERT_TRUE(listener.has_value());
        // Connecting before accept works on a single thread, because the system completes the
        // connection while it waits in the listener's queue.
        testing::LoopbackClient client(*listener->port());
        ASSERT_TRUE(client.connected());
        auto accepted = listener->accept();
        // Two layers: the accept itself may fail, or succeed without a connection to give. Both
        // have to be ruled out before the double dereference.
        ASSERT_TRUE(accepted && *accepted);
        // With a deadline one second in the past nothing counts as written, although the client is
        // connected and could take the page.
        const bool written =
            render_callback_page(**accepted, CallbackOutcome::success,
                                 std::chrono::steady_clock::now() + c.deadline_from_now);
        EXPECT_EQ(written, c.written);
    }
}

TEST(CallbackPage, TemplateInlinesTheThreeFiles) {
    const auto& page = callback_page_template();
    // The same address twice shows that the template is kept and not put together anew at each
    // call.
    EXPECT_EQ(&page, &callback_page_template());
    for (const auto& [prefix, bytes] :
         {std::pair{std::string("data:image/jpeg;base64,"), callback_page_photograph()},
          std::pair{std::string("data:font/woff2;base64,"), callback_page_font()},
          std::pair{std::string("data:image/svg+xml;base64,"), callback_page_wordmark()}}) {
        SCOPED_TRACE(prefix);
        ASSERT_FALSE(bytes.empty());
        // Looks for the prefix and the encoded bytes as one piece, so a file inlined under the
        // wrong media type is not accepted.
        EXPECT_NE(page.find(prefix + base64_encode(bytes)), std::string::npos);
    }
    // Their formats: a JPEG's start-of-image marker, the WOFF2 signature, an SVG root element.
    EXPECT_EQ(callback_page_photograph()[0], 0xff);
    EXPECT_EQ(callback_page_photograph()[1], 0xd8);
    EXPECT_EQ(std::string(callback_page_font().begin(), callback_page_font().begin() + 4), "wOF2");
    EXPECT_EQ(std::string(callback_page_wordmark().begin(), callback_page_wordmark().begin() + 4),
              "<svg");
}

}  // namespace
}  // namespace yelt::oidc
