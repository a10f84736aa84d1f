#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace yelt::test_support {

// Sends everything written to standard error (file descriptor 2, C stdio and std::cerr alike) to
// a private temporary file until finish(), which restores standard error and returns the text.
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        std::cerr.flush();
        file_ = std::tmpfile();
        saved_ = ::dup(2);
        if (file_ != nullptr && saved_ >= 0) {
            ::dup2(::fileno(file_), 2);
        }
    }
    ~StderrCapture() { finish(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string finish() {
        if (file_ == nullptr) {
            return text_;
        }
        std::fflush(stderr);
        std::cerr.flush();
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
        }
        std::rewind(file_);
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            text_.append(buffer, got);
        }
        std::fclose(file_);
        file_ = nullptr;
        return text_;
    }

  private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

}  // namespace yelt::test_support
