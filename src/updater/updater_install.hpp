#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "updater/updater_minisign.hpp"

namespace yelt::updater {

// Why an install failed, beside the text the caller answers with.
enum class InstallFailure {
    unusable_package,  // the package can never be installed: its signature fails, or no program
    failed_step,       // a step on the system failed; the same package may install later
};

struct InstallError {
    InstallFailure kind;
    std::string text;
};

// Installs a downloaded package over the program's executable `target`. The package is read
// once, its bytes checked against the signature while they are copied into a new file beside
// the target (mode taken from the target, flushed); only when the signature holds and the bytes
// are an ELF program does that file replace the target by one rename. Before the rename the old
// executable is kept as "<name>.previous" (a hard link), and the directory is flushed after it.
// On any failure the target is left as it was and the new file is removed.
std::expected<void, InstallError> install_package(const std::filesystem::path& package,
                                                  PackageVerifier verifier,
                                                  const std::filesystem::path& target);

// The running program's executable.
std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace yelt::updater
