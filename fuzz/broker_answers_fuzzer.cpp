// What the sign-in broker sends back, and what the broker client keeps in the vault. The first
// byte of the input chooses the reader, the rest is its input:
//   0  a transport answer: a status line ("200"; "!200" for an answer whose body was not read),
//      header lines "name: value", an empty line, then the body, answered to a GET and to a POST
//      by a stand-in HTTPS client; a JSON answer then goes to the grant check
//   1  a grant record (JSON) for the grant check, at a fixed now, and as the answer to a
//      recoverable refresh bound to a session
//   2  an access token, whose session id is read
//   3  the vault's blob of the saved broker session, read back as the store reads it
//   4  the vault's blob of the account choice, read back and decoded
// Nothing may fault, and what is accepted must be of the form the readers promise.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "account_storage/account_choice.hpp"
#include "account_storage/broker_session_store.hpp"
#include "account_storage/vault_entries.hpp"
#include "fuzz_check.hpp"
#include "platform/credential_entry.hpp"
#include "platform/credential_vault.hpp"
#include "workforce_broker/broker_grant.hpp"
#include "workforce_broker/broker_ids.hpp"
#include "workforce_broker/broker_state.hpp"
#include "workforce_broker/broker_transport.hpp"
#include "workforce_broker/refresh_proof.hpp"

namespace {

using namespace yelt;
using namespace yelt::workforce_broker;

constexpr std::int64_t now_ms = 1'800'000'000'000;

class AnswerClient final : public HttpsClient {
  public:
    explicit AnswerClient(HttpsResponse answer) : answer_(std::move(answer)) {}
    std::expected<HttpsResponse, HttpsFailure> send(const HttpsRequest&) override {
        return answer_;
    }

  private:
    HttpsResponse answer_;
};

HttpsResponse read_answer(std::string_view text) {
    HttpsResponse answer;
    auto next_line = [&text] {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        return line;
    };
    auto status = next_line();
    const bool unread = status.starts_with('!');
    if (unread) {
        status.remove_prefix(1);
    }
    unsigned value = 0;
    for (char c : status.substr(0, 3)) {
        value = value * 10 + static_cast<unsigned char>(c) % 10;
    }
    answer.status = static_cast<std::uint16_t>(value);
    for (auto line = next_line(); !line.empty(); line = next_line()) {
        const auto colon = line.find(':');
        auto value_text =
            colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (value_text.starts_with(' ')) {
            value_text.remove_prefix(1);
        }
        answer.headers.push_back({std::string(line.substr(0, colon)), std::string(value_text)});
    }
    if (!unread) {
        answer.body = std::string(text);
    }
    return answer;
}

void check_grant(const Json& answer, std::string_view input) {
    const auto grant = parse_broker_session(answer, now_ms);
    if (!grant) {
        return;
    }
    if (!is_url_safe_text(grant->refresh_token) || grant->refresh_token.size() != 43 ||
        grant->access_token.size() > max_access_token_bytes || grant->expires_at_ms <= now_ms ||
        grant->expires_at_ms > now_ms + max_grant_lifetime_ms) {
        fuzz::fail("a grant outside the promised form", input);
    }
}

// A broker that gives the same answer to every request.
class AnsweringBroker final : public BrokerApi {
  public:
    explicit AnsweringBroker(Json answer) : answer_(std::move(answer)) {}
    std::expected<Json, sign_in::AuthError> broker_get(std::string_view) override {
        return answer_;
    }
    std::expected<Json, sign_in::AuthError> broker_post(std::string_view, const Json&) override {
        return answer_;
    }

  private:
    Json answer_;
};

void check_recoverable_refresh(const Json& answer, std::string_view input) {
    static const std::string session = "0f8fad5b-d9cb-469f-a165-70867728950e";
    AnsweringBroker broker(answer);
    const auto request = pending_refresh_request(std::string(43, 'R'), true, session);
    const auto grant = recover_broker_refresh(broker, request, now_ms);
    if (grant && session_id_from_token(grant->access_token) != session) {
        fuzz::fail("a recoverable refresh left the session it was bound to", input);
    }
}

void read_transport_answer(std::string_view input) {
    const HttpsResponse answer = read_answer(input);
    BrokerTransport transport(
        std::string("https://broker.example"),
        [&answer](
            const HttpsClientOptions&) -> std::expected<std::unique_ptr<HttpsClient>, std::string> {
            return std::make_unique<AnswerClient>(answer);
        },
        [](std::chrono::milliseconds) {});
    for (const auto& result :
         {transport.broker_get("session"), transport.broker_post("refresh", Json{{"a", 1}})}) {
        if (result) {
            check_grant(*result, input);
        } else if (result.error().request_id && !is_uuid_text(*result.error().request_id)) {
            fuzz::fail("a failure names a request id that is not one", input);
        }
    }
    (void)broker_reference(answer);
    if (answer.body) {
        const auto body = parse_json_text(*answer.body);
        (void)broker_body_code(body.is_discarded() ? std::nullopt : std::optional<Json>(body));
    }
}

// A vault of one entry, holding the fuzzed blob.
class OneBlobVault final : public platform::CredentialVault {
  public:
    explicit OneBlobVault(std::string_view blob) : blob_(blob.begin(), blob.end()) {}
    std::expected<void, platform::VaultError> connect() override { return {}; }
    std::expected<std::vector<std::uint8_t>, platform::VaultError> read_blob(
        std::string_view) override {
        return blob_;
    }
    std::expected<void, platform::VaultError> write_blob(const platform::VaultItemName&,
                                                         std::span<const std::uint8_t>) override {
        return std::unexpected(platform::VaultError::unavailable);
    }
    std::expected<void, platform::VaultError> delete_blob(std::string_view) override {
        return std::unexpected(platform::VaultError::unavailable);
    }

  private:
    std::vector<std::uint8_t> blob_;
};

std::optional<std::string> read_back(std::string_view blob, std::string_view entry_name) {
    OneBlobVault vault(blob);
    auto entry = platform::VaultEntry::open(vault, "io.yelt.desktop", entry_name);
    if (!entry) {
        std::abort();
    }
    auto text = account_storage::read_vault_entry(*entry);
    if (!text || !*text) {
        return std::nullopt;
    }
    return std::move(**text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto choice = yelt::fuzz::choose_reader(data, size, 5);
    if (!choice) {
        return 0;
    }
    const std::string_view input = choice->input;
    switch (choice->reader) {
        case 0:
            read_transport_answer(input);
            break;
        case 1: {
            const auto answer = parse_json_text(input);
            if (!answer.is_discarded()) {
                check_grant(answer, input);
                check_recoverable_refresh(answer, input);
            }
            break;
        }
        case 2:
            if (const auto id = session_id_from_token(input); id && !is_uuid_text(*id)) {
                fuzz::fail("a session id that is not UUID text", input);
            }
            break;
        case 3:
            if (const auto token = read_back(input, account_storage::broker_session_entry_name)) {
                (void)account_storage::is_broker_session_token(*token);
            }
            break;
        default:
            if (const auto text = read_back(input, account_storage::account_choice_entry_name)) {
                if (const auto choice = account_storage::decode_account_choice(*text)) {
                    if (!account_storage::require_hex64(choice->account_key)) {
                        fuzz::fail("a stored choice with a key that is not 64 hex digits", input);
                    }
                    // What was read must be written back the same way.
                    const auto again = account_storage::encode_account_choice(*choice);
                    if (!again || account_storage::decode_account_choice(*again)->provider !=
                                      choice->provider) {
                        fuzz::fail("a stored choice that does not survive writing", input);
                    }
                }
            }
            break;
    }
    return 0;
}
