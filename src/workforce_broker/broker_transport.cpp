/*
 * Sends a JSON request to the broker and turns the outcome into Json or an AuthError. GET and POST
 * both go through `request`, which checks the origin, obtains the client, makes the request id and
 * then loops over sending, reading the answer and pausing. read_answer judges from the status and
 * body whether a failure is worth another send, while `request` decides by route and retry count
 * whether one happens. The client, or the failure to build it, stays in the transport for later
 * requests.
 */
#include "workforce_broker/broker_transport.hpp"

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/try.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "workforce_broker/broker_ids.hpp"

namespace yelt::workforce_broker {

namespace {

constexpr std::string_view request_id_header = "x-yelt-request-id";
constexpr std::string_view reference_header = "x-yelt-reference";
constexpr std::size_t max_code_bytes = 80;

// Refresh answers are never sent twice: a second send could spend a refresh token the first
// already used.
constexpr std::string_view unrepeatable_route = "refresh";

struct SendFailure {
    sign_in::AuthError error;
    bool retry = false;
};

bool is_code_head(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_code_tail(char c) {
    return is_code_head(c) || (c >= '0' && c <= '9') || c == '_';
}

bool is_visible_ascii_or_tab(std::string_view text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned, they fail the second.
        if (c != '\t' && (c < 0x20 || c > 0x7E)) {
            return false;
        }
    }
    return true;
}

std::optional<Json> parse_body(const std::optional<std::string>& body) {
    // A missing, oversized or unparsable body gives none. The JSON text "null" does parse and
    // gives a value, which is why read_answer tests is_null separately.
    if (!body || body->size() > broker_max_body_bytes) {
        return std::nullopt;
    }
    auto parsed = parse_json_text(*body);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

// What one HTTP answer means: the broker's JSON, or a failure and whether to send again.
std::expected<Json, SendFailure> read_answer(const HttpsResponse& response,
                                             const std::string& request_id) {
    // Errors carry the broker's own reference when it sent a valid one, and otherwise the id this
    // request was sent under.
    auto reference = broker_reference(response).value_or(request_id);
    auto body = parse_body(response.body);
    auto status = response.status;
    if (status >= 200 && status <= 299) {
        if (!body || body->is_null()) {
            return std::unexpected(SendFailure{
                sign_in::broker_answer_invalid_error(status, std::move(reference)), false});
        }
        return std::move(*body);
    }
    // A valid code settles the outcome before the status is weighed: a 503 with a code is final,
    // while a 503 without one may be sent again.
    if (auto code = broker_body_code(body)) {
        return std::unexpected(SendFailure{
            sign_in::broker_code_error(std::move(*code), status, std::move(reference)), false});
    }
    bool transient = status == 502 || status == 503 || status == 504;
    return std::unexpected(
        SendFailure{sign_in::broker_status_error(status, std::move(reference)), transient});
}

}  // namespace

HttpsClientOptions broker_client_options() {
    HttpsClientOptions options;
    options.timeout = broker_timeout;
    options.max_body_bytes = broker_max_body_bytes;
    options.https_only = true;
    return options;
}

BrokerTransport::BrokerTransport(std::expected<std::string, sign_in::AuthError> origin,
                                 HttpsClientFactory make_client, Sleeper sleep)
    : origin_(std::move(origin)), make_client_(std::move(make_client)), sleep_(std::move(sleep)) {}

std::expected<Json, sign_in::AuthError> BrokerTransport::broker_get(std::string_view route) {
    return request(route, nullptr);
}

std::expected<Json, sign_in::AuthError> BrokerTransport::broker_post(std::string_view route,
                                                                     const Json& body) {
    return request(route, &body);
}

std::expected<HttpsClient*, sign_in::AuthError> BrokerTransport::client() {
    // The outer optional tells whether building was tried, the inner expected whether it worked. A
    // failure is stored too, so the factory is not called again and later requests get the same
    // error.
    if (!client_) {
        auto made = make_client_ ? make_client_(broker_client_options())
                                 : std::unexpected(std::string("no HTTPS client"));
        // A factory that succeeds with a null pointer counts as failed, so the pointer handed out
        // below is not null.
        if (made && *made) {
            client_.emplace(std::move(*made));
        } else {
            client_.emplace(std::unexpected(
                sign_in::local_auth_error(sign_in::catalogue::connection_unavailable)));
        }
    }
    if (!*client_) {
        return std::unexpected(client_->error());
    }
    // The transport keeps ownership; the caller only borrows the pointer.
    return client_->value().get();
}

std::expected<Json, sign_in::AuthError> BrokerTransport::request(std::string_view route,
                                                                 const Json* body) {
    if (!origin_) {
        return std::unexpected(origin_.error());
    }
    auto client = YELT_TRY(this->client());
    auto made_id = new_request_id();
    if (!made_id) {
        // The secure random source failed: nothing is sent.
        return std::unexpected(
            sign_in::local_auth_error(sign_in::catalogue::connection_unavailable));
    }
    // The id is made once, before the loop, so each resend carries the same one.
    const std::string& request_id = *made_id;
    HttpsRequest request;
    request.url = *origin_ + "/auth/" + std::string(route);
    request.headers = {{std::string(request_id_header), request_id}, {"Cache-Control", "no-store"}};
    if (body) {
        request.method = HttpMethod::Post;
        request.body = broker_body_text(*body);
        request.headers.push_back({"Content-Type", "application/json"});
    }
    bool repeatable = route != unrepeatable_route;

    // The five delays allow at most six sends: `retries` runs from 0 to 5, and a failure at 5 is
    // returned. The pauses add up to 30 seconds, on top of the time spent sending.
    for (std::size_t retries = 0;; ++retries) {
        auto sent = client->send(request);
        // A send that timed out is final, whereas other send failures may be repeated. For the
        // refresh route the error is built with false even when the retry flag is true; the check
        // on `repeatable` below stops the loop there.
        std::expected<Json, SendFailure> outcome =
            sent ? read_answer(*sent, request_id)
                 : std::unexpected(
                       SendFailure{sign_in::broker_unreachable_error(
                                       repeatable && !sent.error().timed_out, request_id),
                                   !sent.error().timed_out});
        if (outcome) {
            return std::move(*outcome);
        }
        if (!repeatable || !outcome.error().retry || retries == broker_retry_delays.size()) {
            return std::unexpected(std::move(outcome.error().error));
        }
        // Without a sleeper the resend follows at once.
        if (sleep_) {
            sleep_(broker_retry_delays[retries]);
        }
    }
}

std::optional<std::string> broker_body_code(const std::optional<Json>& body) {
    if (!body || !body->is_object()) {
        return std::nullopt;
    }
    auto member = body->find("code");
    if (member == body->end() || !member->is_string()) {
        return std::nullopt;
    }
    const auto& code = member->get_ref<const std::string&>();
    // The empty case must come first, because front() needs at least one character.
    if (code.empty() || code.size() > max_code_bytes || !is_code_head(code.front())) {
        return std::nullopt;
    }
    for (char c : code) {
        if (!is_code_tail(c)) {
            return std::nullopt;
        }
    }
    return code;
}

std::optional<std::string> broker_reference(const HttpsResponse& response) {
    auto value = find_header(response.headers, reference_header);
    if (!value || !is_visible_ascii_or_tab(*value) || !is_uuid_text(*value)) {
        return std::nullopt;
    }
    return std::string(*value);
}

std::string broker_body_text(const Json& body) {
    // nlohmann::json keeps object members sorted by name; the round trip sorts every level.
    auto text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The first dump put U+FFFD in place of invalid UTF-8 instead of throwing, so this parse and
    // the stricter default dump both work on valid text.
    return nlohmann::json::parse(text).dump();
}

}  // namespace yelt::workforce_broker
