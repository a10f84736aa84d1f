#include "app/invoke_handler.hpp"

namespace yelt::app {

bool invoke_handler(window::Invoke&) {
    // No command is wired yet.
    return false;
}

}  // namespace yelt::app
