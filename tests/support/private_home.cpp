/*
 * Redirects HOME and the XDG data, cache and config variables to folders under one temporary
 * directory, creates those three folders, and unsets the XDG variables at destruction.
 */
#include "support/private_home.hpp"

#include <cstdlib>

namespace yelt::test_support {

PrivateHome::PrivateHome() {
    // The final 1 makes setenv replace an inherited value.
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    setenv("XDG_CACHE_HOME", cache_home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
    std::filesystem::create_directories(data_home());
    std::filesystem::create_directories(cache_home());
    std::filesystem::create_directories(config_home());
}

PrivateHome::~PrivateHome() {
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace yelt::test_support
