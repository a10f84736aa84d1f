#pragma once

#include "platform/notice_box.hpp"

namespace yelt::platform {

// The notice as a GTK message dialog with no parent window, kept above other windows and
// presented. It starts GTK itself when nothing has yet (a start that ends before its window
// system does); without a display it shows nothing and answers false.
class GtkNoticeBox final : public NoticeBox {
  public:
    bool tell(std::string_view caption, std::string_view message) override;
};

}  // namespace yelt::platform
