/*
 * Picks the window a command acts on: the caller when no label is given, otherwise the window the
 * application finds under that label, or an error.
 */
#include "window/plugins/target_window.hpp"

#include "common/try.hpp"

namespace yelt::window {

std::expected<Window, std::string> target_window(const AppHandle& app, const Window& caller,
                                                 const ArgumentSource& source) {
    auto label = YELT_TRY(optional_argument(source, "label", read_optional_string));
    if (!label) {
        return caller;
    }
    auto window = app.get_window(*label);
    if (!window) {
        return std::unexpected(std::string(window_not_found));
    }
    return *window;
}

}  // namespace yelt::window
