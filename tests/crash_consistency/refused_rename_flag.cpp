/*
 * Installs a seccomp filter that fails renameat2 with EINVAL when RENAME_NOREPLACE is among its
 * flags and allows the other calls. The filter program loads the architecture, the call number and
 * the flags in turn, and allows the call at the first test that does not match.
 */
#include "refused_rename_flag.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace yelt::test {
namespace {

constexpr std::uint32_t offset_of_nr = offsetof(struct seccomp_data, nr);
constexpr std::uint32_t offset_of_arch = offsetof(struct seccomp_data, arch);
// renameat2's fifth argument, its flags (the low half of the 64-bit value on little-endian).
constexpr std::uint32_t offset_of_flags = offsetof(struct seccomp_data, args) + 4 * sizeof(__u64);

}  // namespace

bool refuse_rename_noreplace() {
#if defined(__x86_64__)
    constexpr std::uint32_t this_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t this_arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    // Jump counts are relative to the next instruction: 1, 0 skips the ALLOW below on a match, and
    // 0, 1 skips the EINVAL on a miss. The architecture comes first because call numbers differ
    // between architectures.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset_of_arch),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset_of_nr),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset_of_flags),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process, so it is set
    // first.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace yelt::test
