#pragma once

#include <filesystem>
#include <string_view>

namespace yelt::platform {

// What the member did with a Save dialog.
struct SaveDialogAnswer {
    enum class Outcome {
        chosen,          // `path` is the file the member chose
        cancelled,       // the member closed the dialog without choosing
        unusable,        // something was chosen that is no local file path
        could_not_open,  // the dialog could not be shown
    };
    Outcome outcome = Outcome::cancelled;
    std::filesystem::path path;
};

// The system's Save dialog: asks for a new file's name and place, starting with `default_name`.
// It offers no overwrite question of its own: whether the chosen file may be written is the
// caller's to decide. `choose` runs on the window thread and blocks there until the dialog
// closes.
class SaveDialog {
  public:
    virtual ~SaveDialog() = default;
    virtual SaveDialogAnswer choose(std::string_view title, std::string_view default_name) = 0;
};

}  // namespace yelt::platform
