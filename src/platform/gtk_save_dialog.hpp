#pragma once

#include "platform/save_dialog.hpp"

namespace yelt::platform {

// The Save dialog as a GTK file chooser. It has no parent window, is modal over the application's
// windows and offers local files only. Without a display it cannot open.
class GtkSaveDialog final : public SaveDialog {
  public:
    SaveDialogAnswer choose(std::string_view title, std::string_view default_name) override;
};

}  // namespace yelt::platform
