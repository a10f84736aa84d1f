#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "original_save/records/save_messages.hpp"
#include "original_save/store/save_store.hpp"

namespace yelt::original_save {

// Turns the reserved session `id` of `owner` into a staged one for the file the member chose:
// re-checks the chosen name (Windows rules, the original's request rules and limit), proves the
// chosen directory (the destination walk), makes sure nothing of that name exists, creates an
// empty private staging file beside it and writes the staging file's recovery record, all before
// any byte arrives. The final name is never created here.
//
// The reservation leaves the store first; on any failure it is not put back, every descriptor
// is closed, and nothing stays on disk except an empty staging file whose removal failed, which
// the text then names. The caller holds the store's lock for the whole call.
std::expected<void, std::string> prepare_original_save(SaveStore& store, std::string_view owner,
                                                       const std::string& id,
                                                       const std::filesystem::path& chosen,
                                                       std::string_view sha256,
                                                       std::uint64_t byte_length);

}  // namespace yelt::original_save
