#pragma once

#include <expected>
#include <string>
#include <vector>

namespace yelt::original_save {

enum class ListingFailure {
    // The directory could not be read at all.
    Unavailable,
    // Reading stopped at an entry that could not be read.
    EntryUnreadable,
};

// The entry names of the directory open (readable, not O_PATH) as `directory`, without "." and
// "..", in listing order, read from its start. The descriptor itself is left as it was.
std::expected<std::vector<std::string>, ListingFailure> list_directory_entries(int directory);

}  // namespace yelt::original_save
