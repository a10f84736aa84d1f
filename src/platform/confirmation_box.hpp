#pragma once

#include <string_view>

namespace yelt::platform {

// An OK/Cancel warning box: the warning icon, a caption, a message, Cancel as the default button,
// modal for the application's windows and brought to the front. `confirm` runs on the window
// thread and blocks there until the box closes.
class ConfirmationBox {
  public:
    virtual ~ConfirmationBox() = default;
    // True only when the member chose OK. Cancel, Escape, closing the box and a box that could
    // not be shown all give false.
    virtual bool confirm(std::string_view caption, std::string_view message) = 0;
};

}  // namespace yelt::platform
