/*
 * Checks how the program is put together at start: what gets registered and in which order, what
 * the managed state holds, which windows open, and how a failed start ends. Most tests start a
 * HeadlessApp, some with Options hooks that inspect the builder or supply another context, and
 * then read the outcome through the application's handle and backend. The fatal paths go through
 * run_app_with inside EXPECT_EXIT instead, because they end the process. There the exit status
 * tells the outcomes apart: 101 for a start failure that is reported, 7 for a backend that was
 * reached too early.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <typeinfo>

#include "app/program_context.hpp"
#include "oidc/identity_provider_guards.hpp"
#include "original_save/startup_recovery_report.hpp"
#include "original_save/store/save_store.hpp"
#include "platform/save_dialog.hpp"
#include "support/call_thread.hpp"
#include "support/headless_app.hpp"
#include "workforce_broker/broker_state.hpp"
#include "workspace_cache/workspace_lock.hpp"

namespace yelt {
namespace {

using test_support::HeadlessApp;

TEST(ProgramStart, RegistersEverythingInOrderBeforeBuilding) {
    // Declared before the application because the hook writes to it by reference while the
    // application starts.
    std::vector<std::string> seen_before_build;
    HeadlessApp::Options options;
    options.before_build = [&](const window::AppBuilder& builder) {
        seen_before_build = builder.registrations();
    };
    HeadlessApp app(options);
    ASSERT_TRUE(app.started());
    // The whole list is compared, so an added, dropped or moved registration fails the test. Type
    // names come from typeid at run time because their spelling depends on the compiler.
    const std::vector<std::string> expected = {
        "scheme:yelt-picker",
        "setup",
        "plugin:process",
        std::string("state:") + typeid(workspace_cache::WorkspaceLock).name(),
        std::string("state:") + typeid(workforce_broker::WorkforceBroker).name(),
        std::string("state:") + typeid(original_save::OriginalSaves).name(),
        std::string("state:") + typeid(original_save::ExportSaves).name(),
        std::string("state:") + typeid(original_save::StartupRecoveryReport).name(),
        std::string("state:") + typeid(oidc::IdentityProviderGuards).name(),
        std::string("state:") + typeid(platform::SaveDialog).name(),
        "page-load",
        "window-event",
        "page-listen",
        "invoke-handler",
    };
    EXPECT_EQ(seen_before_build, expected);
    EXPECT_EQ(app.backend().schemes(), std::vector<std::string>{"yelt-picker"});
}

TEST(ProgramStart, ManagedStateStartsEmptyAndTheSaveStoresAreDistinct) {
    HeadlessApp app;
    ASSERT_TRUE(app.started());
    auto handle = app.handle();
    auto& lock = handle.state<workspace_cache::WorkspaceLock>();
    // This lock stays held until the test ends; being declared after the application, it is
    // released before the application is torn down.
    auto key = lock.key.lock();
    ASSERT_TRUE(key.has_value());
    EXPECT_FALSE((*key)->has_value());

    auto& broker = handle.state<workforce_broker::WorkforceBroker>();
    EXPECT_EQ(broker.generation.load(), 0U);
    {
        auto state = broker.state.lock();
        ASSERT_TRUE(state.has_value());
        EXPECT_FALSE((*state)->pending_sign_in || (*state)->session || (*state)->pending_refresh ||
                     (*state)->deferred_error || (*state)->refresh_required);
    }

    auto& originals = handle.state<original_save::OriginalSaves>();
    auto& exports = handle.state<original_save::ExportSaves>();
    // Compares the pointers, not the contents: two empty stores would look alike even if they were
    // separate, and one shared store would let the session added below turn up among the exports.
    ASSERT_NE(originals.store, exports.store);
    {
        auto store = originals.store->lock();
        ASSERT_TRUE(store.has_value());
        (*store)->sessions["a1"] = original_save::SaveSession{"main"};
    }
    auto other = exports.store->lock();
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE((*other)->sessions.empty());
    EXPECT_TRUE((*other)->pending_messages.empty());
    // Setup's recovery scan found the store's directory in the cache directory.
    EXPECT_EQ((*other)->recovery_directory,
              app.home().cache_home() / "io.yelt.desktop" / "export-save-recovery-v1");
}

TEST(ProgramStart, HooksFindTheManagedState) {
    HeadlessApp app;
    ASSERT_TRUE(app.started());
    auto handle = app.handle();
    {
        // The block gives the lock back before the page loads, since the clean-up on the call
        // thread has to change this same store.
        auto store = handle.state<original_save::OriginalSaves>().store->lock();
        original_save::put_save_session(**store, "b2", original_save::SaveSession{"main"});
    }
    // A page that starts loading loses the save sessions of its web view; their clean-up runs
    // on the call thread.
    app.backend().load_page("main", "yelt://localhost/index.html");
    // Without this wait the check below could run before the clean-up and still see session "b2".
    test_support::wait_for_call_thread(handle);
    auto store = handle.state<original_save::OriginalSaves>().store->lock();
    EXPECT_TRUE((*store)->sessions.empty());
}

TEST(ProgramStart, OnlySetupOpensTheMainWindow) {
    HeadlessApp app;
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.backend().window_labels(), std::vector<std::string>{"main"});
    auto main = app.backend().window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->spec().config.title, "Yelt");
}

TEST(ProgramStart, SetupOpensOnlyAMainEntryMarkedNotCreated) {
    struct Case {
        const char* label;
        // True means the window layer opens the entry by itself; false leaves it to setup.
        bool create;
        std::vector<std::string> windows;
    };
    // A window the layer opens by itself is not setup's; setup opens only "main" left to it.
    for (const auto& [label, create, windows] :
         {Case{"other", false, {}}, Case{"other", true, {"other"}}, Case{"main", true, {"main"}}}) {
        HeadlessApp::Options options;
        options.build_context = [label, create] {
            auto context = app::build_program_context();
            context->config.windows.front().label = label;
            context->config.windows.front().create = create;
            return context;
        };
        HeadlessApp app(options);
        ASSERT_TRUE(app.started());
        EXPECT_EQ(app.backend().window_labels(), windows) << label << " " << create;
    }
}

TEST(ProgramStart, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack_size = 0;
    std::string thread_name;
    HeadlessApp::Options options;
    // The hook runs on the thread that builds the context, so pthread_self refers to that thread
    // and not to the test's own.
    options.build_context = [&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        // Linux limits a thread name to 15 characters and a terminating null, so 16 bytes hold any
        // name; "yelt-gen-ctx" takes 13 of them.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        return app::build_program_context();
    };
    HeadlessApp app(options);
    ASSERT_TRUE(app.started());
    EXPECT_EQ(stack_size, 8U * 1024 * 1024);
    EXPECT_EQ(thread_name, "yelt-gen-ctx");
}

// Starts the program with `make_backend` and `build_context` and ends the process with its status.
[[noreturn]] void start_and_exit(
    std::function<std::unique_ptr<window::Backend>()> make_backend,
    std::function<std::expected<window::Context, std::string>()> build_context) {
    app::StartOptions options;
    options.make_backend = std::move(make_backend);
    options.build_context = std::move(build_context);
    // A status that run_app_with returns becomes the exit status of the process, which is what
    // EXPECT_EXIT checks.
    std::exit(app::run_app_with(std::move(options)));
}

// Any backend use would show up as status 7 instead of the fatal status.
std::unique_ptr<window::Backend> backend_that_must_not_be_made() {
    std::exit(7);
}

std::expected<window::Context, std::string> failing_context() {
    return std::unexpected(std::string("version does not parse"));
}

TEST(ProgramStart, FailingContextEndsWithStatus101BeforeAnyWindow) {
    // EXPECT_EXIT runs the start in a child process and matches the text against its standard
    // error. The part after the colon is the error from failing_context, so the reason must reach
    // the output unchanged.
    EXPECT_EXIT(start_and_exit(backend_that_must_not_be_made, failing_context),
                ::testing::ExitedWithCode(101),
                "generated application context failed during its creation: version does not parse");
}

// Can be made like any headless backend but fails when initialized, which puts the failure after
// the context has been built.
class FailingBackend : public window::HeadlessBackend {
  public:
    std::expected<void, std::string> initialize(const window::Context&,
                                                const std::vector<std::string>&) override {
        return std::unexpected(std::string("no display"));
    }
};

std::unique_ptr<window::Backend> failing_backend() {
    return std::make_unique<FailingBackend>();
}
std::expected<window::Context, std::string> compiled_context() {
    return app::build_program_context();
}

TEST(ProgramStart, BuildFailureIsReportedAndFatal) {
    EXPECT_EXIT(start_and_exit(failing_backend, compiled_context), ::testing::ExitedWithCode(101),
                "error while building Yelt: no display");
}

// Ends the process with status 7 as soon as the application is set up on it or run.
class BackendThatMustNotStart : public window::HeadlessBackend {
  public:
    std::expected<void, std::string> initialize(const window::Context&,
                                                const std::vector<std::string>&) override {
        std::exit(7);
    }
    // Overridden as well as initialize, so that going straight to the loop also ends with 7 and
    // not with the expected 101.
    int run(window::LoopHost&) override { std::exit(7); }
};

std::unique_ptr<window::Backend> backend_that_must_not_start() {
    return std::make_unique<BackendThatMustNotStart>();
}
std::expected<window::Context, std::string> context_without_authority() {
    auto context = app::build_program_context();
    // Only a built context has an authority to take away; an error is passed on as it is, and its
    // different message would then fail the test.
    if (context) {
        context->authority.reset();
    }
    return context;
}

TEST(ProgramStart, AContextWithoutCommandAuthorityIsNotBuilt) {
    // Making the backend is allowed here, unlike in the failing context test; what must not happen
    // is initializing or running it.
    EXPECT_EXIT(start_and_exit(backend_that_must_not_start, context_without_authority),
                ::testing::ExitedWithCode(101),
                "error while building Yelt: the application context has no command authority");
}

}  // namespace
}  // namespace yelt
