#include "app/picker_scheme.hpp"

namespace yelt::app {

void serve_picker_asset(const window::AppHandle&, window::SchemeRequest,
                        window::SchemeResponder responder) {
    // The picker page is not served yet: every path is unknown.
    responder.respond(window::SchemeResponse{404, {}, {}});
}

}  // namespace yelt::app
