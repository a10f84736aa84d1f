#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "window/bridge/invoke.hpp"

namespace yelt::window {

// The result of a call as the page receives it.
struct InvokeAnswer {
    bool ok = true;
    Json value;
    friend bool operator==(const InvokeAnswer&, const InvokeAnswer&) = default;
};

// The answer as the page's bridge reads it, {"ok":..,"value":..}, in ASCII: every text in it is
// written as valid UTF-8 (json_text). Never fails: a value that cannot be written is answered
// with the error answer_not_written instead.
std::string answer_text(const InvokeAnswer& answer);
// The answer that a text of answer_text holds; nullopt for any other text.
std::optional<InvokeAnswer> read_answer_text(std::string_view text);

}  // namespace yelt::window
