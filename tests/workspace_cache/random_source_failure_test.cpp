// The cache with a failing secure random source (planted under libc): the key and the nonce
// cannot be drawn, so saves answer with the cache's encryption text and nothing is written.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/memory_vault.hpp"
#include "support/private_home.hpp"
#include "support/system_call_faults.hpp"
#include "workspace_cache/cache_key.hpp"
#include "workspace_cache/sealed_format.hpp"
#include "workspace_cache/workspace_cache.hpp"

namespace yelt::workspace_cache {
namespace {

namespace fs = std::filesystem;
using test_support::MemoryVault;

const std::string encryption_unavailable = "Workspace cache encryption is unavailable.";
const std::string document = R"({"schemaVersion":1,"tenantId":"acme"})";

TEST(WorkspaceCacheRandomSource, AFailingSourceStopsNeitherTheProcessNorTheNextSave) {
    test_support::PrivateHome home;
    MemoryVault vault;
    WorkspaceLock lock;
    const CacheContext context{window::PathResolver("io.yelt.desktop"), "io.yelt.desktop", vault,
                               lock};
    const fs::path sealed =
        home.data_home() / "io.yelt.desktop" / "member-workspaces" / "member-rand.sealed";
    {
        yelt::test::FailingRandomSource broken(EIO);
        // No key yet: none can be made, and the vault gets no entry.
        EXPECT_EQ(save_workspace_blocking(context, document, "member-rand"),
                  std::unexpected(encryption_unavailable));
        EXPECT_EQ(vault.changes(), 0U);
        std::optional<CacheKey> cached;
        EXPECT_EQ(workspace_cache_key(CacheKeySource{"io.yelt.desktop", vault}, cached),
                  std::unexpected(encryption_unavailable));
        EXPECT_FALSE(cached.has_value());
        // With a key at hand the nonce still cannot be drawn.
        EXPECT_EQ(workspace_cipher(CacheKey{}, "member-rand", document),
                  std::unexpected(encryption_unavailable));
    }
    EXPECT_FALSE(fs::exists(sealed));
    ASSERT_TRUE(save_workspace_blocking(context, document, "member-rand").has_value());
    {
        yelt::test::FailingRandomSource broken(EIO);
        EXPECT_EQ(save_workspace_blocking(context, R"({"schemaVersion":1,"tenantId":"other"})",
                                          "member-rand"),
                  std::unexpected(encryption_unavailable));
        EXPECT_EQ(load_workspace_blocking(context, "member-rand").value(), document);
    }
}

}  // namespace
}  // namespace yelt::workspace_cache
