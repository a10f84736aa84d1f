#pragma once

#include <sys/stat.h>

#include <string_view>

namespace yelt::original_save {

// Whether the staging file that `staging` describes has, besides `staging_name`, exactly the one
// other name that a finish gives a verified save before it removes the staging name: a regular
// file with two links, whose other name lies in the same directory `parent` and is a file name a
// save can be given (the Windows name rules). A second name anywhere else, a third name, or a name
// no save is given cannot come from a finish.
bool holds_final_name_from_finish(int parent, std::string_view staging_name,
                                  const struct stat& staging);

}  // namespace yelt::original_save
