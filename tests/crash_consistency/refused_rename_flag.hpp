#pragma once

namespace yelt::test {

// Makes the kernel refuse every renameat2 with RENAME_NOREPLACE in this process with EINVAL from
// now on, as NFS and other file systems that cannot promise not to replace do; plain renames
// still work. A seccomp filter: it cannot be lifted, so call it only in a child that is to end.
// False when the filter could not be installed.
bool refuse_rename_noreplace();

}  // namespace yelt::test
