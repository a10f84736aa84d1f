#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account_storage/account_choice.hpp"
#include "account_storage/storage_messages.hpp"
#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/text_format.hpp"
#include "oidc/oidc_messages.hpp"
#include "oidc/reauthentication.hpp"
#include "oidc/token_response.hpp"
#include "original_save/records/recovery_record.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "updater/updater_feed.hpp"
#include "updater/updater_messages.hpp"
#include "window/bridge/json_reasons.hpp"
#include "window/bridge/payload.hpp"
#include "workforce_broker/broker_state.hpp"
#include "workforce_broker/broker_transport.hpp"
#include "workspace_cache/workspace_document.hpp"

// Every reader of JSON that comes from outside the program (update feeds, broker and identity
// provider answers, tokens, stored records, workspace documents, command payloads), given its
// text with arrays nested to a depth around the bound and far beyond it. Within the bound each
// reads the text as it always did; beyond it each gives its own answer for text that is not JSON,
// and none follows the nesting (a value nested 150,000 levels deep overflows the stack when it
// is copied or written out).

namespace yelt {
namespace {

constexpr std::string_view accepted = "accepted";
constexpr std::string_view nonce = "n0nce-0123456789abcdefghijklmnopqrstuvwxyzA";
const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string nested_arrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

std::string b64(std::string_view text) {
    return base64url_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// A broker transport whose every request is answered 200 with `body`.
class AnswerClient final : public HttpsClient {
  public:
    explicit AnswerClient(std::string body) : body_(std::move(body)) {}
    std::expected<HttpsResponse, HttpsFailure> send(const HttpsRequest&) override {
        return HttpsResponse{200, {{"x-yelt-reference", uuid}}, body_};
    }

  private:
    std::string body_;
};

std::string broker_answer(std::string_view body) {
    workforce_broker::BrokerTransport transport(
        std::string("https://api.yelt.io"),
        [body = std::string(body)](
            const HttpsClientOptions&) -> std::expected<std::unique_ptr<HttpsClient>, std::string> {
            return std::make_unique<AnswerClient>(body);
        },
        [](std::chrono::milliseconds) {});
    const auto answer = transport.broker_get("session");
    return answer ? std::string(accepted) : to_json(answer.error()).dump();
}

template <class Result>
std::string outcome(const Result& result) {
    return result ? std::string(accepted) : result.error();
}

struct OutsideReader {
    const char* name;
    // The reader's text is `before`, the nested arrays, then `after`; `level` containers of its
    // own hold the nested arrays.
    std::string before;
    std::string after;
    std::size_t level;
    std::function<std::string(const std::string& text)> read;
    // What the reader answers for the text within the bound (a reader that takes no member
    // beyond the ones it knows has its own refusal there).
    std::string within;
    // Its answer for text that is not JSON, given where the text first nests too deep.
    std::function<std::string(std::size_t offset)> not_json;
};

std::vector<OutsideReader> outside_readers() {
    const std::string feed_platforms =
        R"(,"platforms":{"linux-x86_64":{"url":"https://updates.example/yelt-0.3.0",)"
        R"("signature":"sig"}}})";
    const auto fixed = [](std::string answer) {
        return [answer](std::size_t) {
            return answer;
        };
    };
    const std::string broker_invalid =
        to_json(sign_in::broker_answer_invalid_error(200, uuid)).dump();
    return {
        {"update feed", R"({"version":"0.3.0","x":)", feed_platforms, 1,
         [](const std::string& text) {
             return outcome(updater::parse_feed(text, updater::update_platform));
         },
         std::string(accepted),
         fixed(format_text(updater::updater_messages::feed_malformed, "it is not JSON"))},
        {"broker answer", R"({"session":{"x":)", "}}", 2, broker_answer, std::string(accepted),
         fixed(broker_invalid)},
        {"broker access token", R"({"jti":")" + uuid + R"(","x":)", "}", 1,
         [](const std::string& text) {
             const auto id = workforce_broker::session_id_from_token("h." + b64(text) + ".s");
             return id == uuid ? std::string(accepted) : std::string("no session id");
         },
         std::string(accepted), fixed("no session id")},
        {"identity provider token answer", R"({"access_token":"a","expires_in":60,"x":)", "}", 1,
         [](const std::string& text) {
             return oidc::read_token_response(text) ? std::string(accepted)
                                                    : std::string("no token answer");
         },
         std::string(accepted), fixed("no token answer")},
        {"re-verification answer",
         R"({"id_token":"e30.)" + b64(R"({"nonce":")" + std::string(nonce) + R"("})") +
             R"(.c2ln","x":)",
         "}", 1,
         [](const std::string& text) { return outcome(oidc::verify_pairing_proof(text, nonce)); },
         std::string(accepted), fixed(std::string(oidc::verification_proof_invalid_message))},
        {"re-verification ID token claims", R"({"nonce":")" + std::string(nonce) + R"(","x":)", "}",
         1,
         [](const std::string& claims) {
             const std::string body = R"({"id_token":"e30.)" + b64(claims) + R"(.c2ln"})";
             return outcome(oidc::verify_pairing_proof(body, nonce));
         },
         std::string(accepted), fixed(std::string(oidc::verification_proof_invalid_message))},
        {"stored account choice", R"({"provider":"workforce","accountKey":)", "}", 1,
         [](const std::string& text) {
             return outcome(account_storage::decode_account_choice(text));
         },
         std::string(account_storage::account_choice_unreadable_message),
         fixed(std::string(account_storage::account_choice_unreadable_message))},
        {"recovery record", R"({"version":1,"x":)", "}", 1,
         [](const std::string& text) {
             return outcome(original_save::decode_recovery_record(text));
         },
         "record has the unknown member x", fixed("not JSON")},
        {"workspace document", R"({"schemaVersion":1,"tenantId":"t","x":)", "}", 1,
         [](const std::string& text) {
             return outcome(workspace_cache::check_workspace_document(text));
         },
         std::string(accepted), nesting_error},
        {"command payload", R"({"data":)", "}", 1,
         [](const std::string& text) {
             const window::InvokeBody body{text};
             return window::Payload(body).malformed().value_or(std::string(accepted));
         },
         std::string(accepted), window::malformed_reason},
    };
}

class OutsideJson : public testing::TestWithParam<std::size_t> {};

TEST_P(OutsideJson, NestingBeyondTheBoundIsNotJson) {
    const OutsideReader reader = outside_readers().at(GetParam());
    const std::size_t bound = max_json_depth;
    // 32,000 levels still fit the readers that refuse long texts unread (a broker answer reads
    // 64 KiB at most); 150,000 is as deep as a feed that once ended the program.
    for (std::size_t depth :
         {bound - 1, bound, bound + 1, std::size_t{32'000}, std::size_t{150'000}}) {
        SCOPED_TRACE(std::string(reader.name) + " nested " + std::to_string(depth) +
                     " levels deep");
        const std::string text = reader.before + nested_arrays(depth - reader.level) + reader.after;
        // The first bracket beyond the bound.
        const std::size_t too_deep = reader.before.size() + bound - reader.level;
        const std::string answer = reader.read(text);
        if (depth <= bound) {
            EXPECT_EQ(answer, reader.within);
        } else {
            EXPECT_EQ(answer, reader.not_json(too_deep));
        }
    }
}

// One test for each reader, named after it.
INSTANTIATE_TEST_SUITE_P(Readers, OutsideJson,
                         testing::Range(std::size_t{0}, outside_readers().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             std::string name = outside_readers().at(info.param).name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
}  // namespace yelt
