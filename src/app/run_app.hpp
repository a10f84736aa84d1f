#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/notice_box.hpp"
#include "platform/save_dialog.hpp"
#include "window/app_builder.hpp"
#include "window/backend.hpp"
#include "window/context.hpp"

namespace yelt::app {

// Exit status of every fatal failure before the event loop runs.
inline constexpr int fatal_exit_code = 101;
// Exit status of a start that found the copy that runs not answering.
inline constexpr int copy_not_answering_exit_code = 1;

// What program start is given: the window system and the context builder. The program uses the
// real window system and the compiled configuration; tests put in the headless backend.
struct StartOptions {
    std::function<std::unique_ptr<window::Backend>()> make_backend;
    std::function<std::expected<window::Context, std::string>()> build_context;
    // Called with the finished builder just before the application is built.
    std::function<void(const window::AppBuilder&)> before_build;
    // The Save dialog of the begin-save commands; the GTK file chooser when unset.
    std::shared_ptr<platform::SaveDialog> save_dialog;
    // What tells the member that the copy that runs does not answer; a GTK dialog when unset.
    std::shared_ptr<platform::NoticeBox> notice_box;
};

// Assembles the application in its fixed order, builds the context on its own thread, builds the
// application and runs the event loop. Returns the exit status.
int run_app_with(StartOptions options);

// The program's entry: the real window system and the compiled configuration.
[[noreturn]] void run_app();

}  // namespace yelt::app
