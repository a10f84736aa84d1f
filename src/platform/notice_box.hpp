#pragma once

#include <string_view>

namespace yelt::platform {

// A box that tells the member something and has only OK: the error icon, a caption and a
// message, brought to the front. `tell` blocks until the box closes.
class NoticeBox {
  public:
    virtual ~NoticeBox() = default;
    // False when the box could not be shown (no display).
    virtual bool tell(std::string_view caption, std::string_view message) = 0;
};

}  // namespace yelt::platform
