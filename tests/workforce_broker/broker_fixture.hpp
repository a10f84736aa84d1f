#pragma once

// The broker operations against the test broker, with the saved session in an in-memory vault
// behind the real lock files, and a clock the test sets.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "account_storage/broker_session_store.hpp"
#include "common/base64.hpp"
#include "platform/credential_entry.hpp"
#include "support/memory_vault.hpp"
#include "support/temp_dir.hpp"
#include "test_broker.hpp"
#include "workforce_broker/broker_state.hpp"
#include "workforce_broker/broker_transport.hpp"
#include "workforce_broker/session_store.hpp"

namespace yelt::workforce_broker {

// Shows an error in test failures as its JSON.
inline void PrintTo(const sign_in::AuthError& error, std::ostream* out) {
    *out << to_json(error).dump();
}

}  // namespace yelt::workforce_broker

namespace yelt::workforce_broker::testing {

inline constexpr std::int64_t start_ms = 1'800'000'000'000;
inline const std::string attempt_one = "6f1c2a9e-0b7d-4c55-9e21-3a4b5c6d7e8f";
inline const std::string attempt_two = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
inline const std::string session_one = "11111111-2222-4333-8444-555555555555";
inline const std::string session_two = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// A refresh token of 43 copies of one character.
inline std::string refresh_token(char c) {
    return std::string(43, c);
}

// An access token whose payload carries the given claims.
inline std::string access_token(const Json& claims) {
    auto payload = claims.dump();
    return "eyJhbGciOiJFUzI1NiJ9." +
           base64url_encode(
               std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())) +
           ".c2lnbmF0dXJl";
}
inline std::string access_token_for(const std::string& session_id) {
    return access_token(Json{{"jti", session_id}});
}

inline Json grant_json(const std::string& access, const std::string& refresh,
                       std::int64_t expires_at) {
    return Json{{"accessToken", access}, {"refreshToken", refresh}, {"expiresAt", expires_at}};
}

class BrokerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.running()); }

    TestBroker server;
    test_support::TempDir temp;
    test_support::MemoryVault vault;
    account_storage::StorageContext storage{"io.yelt.desktop", temp.path() / "data", vault};
    SessionStore store{account_storage::BrokerSessionStore(storage)};
    WorkforceBroker broker;
    std::atomic<std::int64_t> now{start_ms};
    BrokerClock clock = [this] {
        return now.load();
    };
    std::vector<std::chrono::milliseconds> pauses;

    // A fresh transport, as every command call makes one.
    BrokerTransport transport() {
        return BrokerTransport(
            server.origin(), server.client_factory(),
            [this](std::chrono::milliseconds pause) { pauses.push_back(pause); });
    }

    platform::VaultEntry session_entry() {
        return *platform::VaultEntry::open(vault, "io.yelt.desktop.oidc",
                                           "yelt-workforce-session-v1");
    }
    std::optional<std::string> saved_token() {
        auto value = session_entry().read();
        return value ? std::optional(*value) : std::nullopt;
    }
    void save_token(const std::string& token) { ASSERT_TRUE(session_entry().write(token)); }

    BrokerState state() {
        auto locked = broker.state.lock();
        EXPECT_TRUE(locked);
        return locked ? **locked : BrokerState{};
    }
    template <class Change>
    void change_state(Change change) {
        auto locked = broker.state.lock();
        ASSERT_TRUE(locked);
        change(**locked);
    }
};

}  // namespace yelt::workforce_broker::testing
