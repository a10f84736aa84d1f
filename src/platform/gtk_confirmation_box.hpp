#pragma once

#include "platform/confirmation_box.hpp"

namespace yelt::platform {

// The warning box as a GTK message dialog. It has no parent window; while it runs it holds the
// input of every other window of the application (GTK's modal grab over the default window
// group), is kept above them and presented. Without a display it shows nothing and answers false.
class GtkConfirmationBox final : public ConfirmationBox {
  public:
    bool confirm(std::string_view caption, std::string_view message) override;
};

}  // namespace yelt::platform
