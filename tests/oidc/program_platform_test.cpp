#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "account_storage/account_key.hpp"
#include "account_storage/storage_messages.hpp"
#include "oidc/oidc_messages.hpp"
#include "platform/credential_entry.hpp"
#include "platform/secret_service_vault.hpp"
#include "support/headless_app.hpp"
#include "support/private_keyring.hpp"

// The identity-provider commands as the program runs them, through its dispatch and with the
// session's Secret Service as the vault. Run by with_private_keyring.sh: tests named Unreachable*
// against a bus where nothing listens, the others inside a private keyring. Only paths that send
// nothing to the identity provider are taken here.

namespace yelt::oidc {
namespace {

const Json config = {{"authority", "https://login.microsoftonline.com/contoso"},
                     {"clientId", "client-1"},
                     {"scope", "User.Read"}};

class ProgramShell {
  public:
    ProgramShell() = default;
    ~ProgramShell() {
        app_.backend().request_exit(0);
        app_.wait_for_exit();
        // A finished job may still be dropping its copy of the handle on a pool thread; the
        // application must end here, on the test's thread.
        while (handle_.core().use_count() > 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    window::InvokeAnswer call(const std::string& command) {
        return app_.invoke(command, {{"config", config}})
            .value_or(window::InvokeAnswer{false, Json("no answer")});
    }

  private:
    test_support::HeadlessApp app_;
    window::AppHandle handle_{app_.handle()};
};

platform::VaultEntry saved_session_entry(platform::SecretServiceVault& vault) {
    const account_storage::NativeOidcConfig native{"https://login.microsoftonline.com/contoso",
                                                   "client-1", "User.Read"};
    return *platform::VaultEntry::open(vault, "io.yelt.desktop.oidc",
                                       account_storage::account_key(native));
}

TEST(UnreachableVault, RefreshAndSignOutNameTheVault) {
    ProgramShell shell;
    const std::string text(account_storage::credential_vault_unavailable_message);
    const auto refreshed = shell.call("oidc_refresh");
    EXPECT_FALSE(refreshed.ok);
    EXPECT_EQ(refreshed.value,
              (Json{{"kind", "local"}, {"code", "SECURE_STORAGE_UNAVAILABLE"}, {"message", text}}));
    const auto signed_out = shell.call("oidc_sign_out");
    EXPECT_FALSE(signed_out.ok);
    EXPECT_EQ(signed_out.value, Json(text));
}

TEST(ProgramVault, SignOutDeletesTheSavedSessionAndRefreshThenFindsNone) {
    platform::SecretServiceVault vault;
    ASSERT_TRUE(saved_session_entry(vault).write("saved-refresh"));
    ProgramShell shell;
    const auto signed_out = shell.call("oidc_sign_out");
    EXPECT_TRUE(signed_out.ok) << signed_out.value.dump();
    EXPECT_EQ(signed_out.value, Json(nullptr));
    EXPECT_EQ(saved_session_entry(vault).read().error(), platform::VaultError::not_found);

    const auto refreshed = shell.call("oidc_refresh");
    EXPECT_FALSE(refreshed.ok);
    EXPECT_EQ(refreshed.value, (Json{{"kind", "local"},
                                     {"code", "SIGN_IN_NEEDS_VERIFICATION"},
                                     {"message", std::string(no_saved_session_message)}}));
    // Signing out with nothing saved is a success too.
    EXPECT_TRUE(shell.call("oidc_sign_out").ok);
}

// With the keyring locked and its unlock prompt refused, the saved session is there but out of
// reach: the refresh reports the storage, not a missing sign-in, and the sign-out reports that
// it could not clear the session instead of succeeding while it stays.
TEST(ProgramVault, ALockedSavedSessionIsUnavailableAndStaysSaved) {
    platform::SecretServiceVault vault;
    ASSERT_TRUE(saved_session_entry(vault).write("saved-refresh"));
    ProgramShell shell;
    {
        test_support::LockedCollection locked;
        ASSERT_TRUE(locked.locked());
        const auto refreshed = shell.call("oidc_refresh");
        EXPECT_FALSE(refreshed.ok);
        EXPECT_EQ(refreshed.value,
                  (Json{{"kind", "local"},
                        {"code", "SECURE_STORAGE_UNAVAILABLE"},
                        {"message", std::string(account_storage::storage_unavailable_message)}}));
        const auto signed_out = shell.call("oidc_sign_out");
        EXPECT_FALSE(signed_out.ok);
        EXPECT_EQ(signed_out.value, Json(std::string(session_not_cleared_message)));
    }
    EXPECT_EQ(saved_session_entry(vault).read(), "saved-refresh");
    ASSERT_TRUE(saved_session_entry(vault).remove());
}

}  // namespace
}  // namespace yelt::oidc
