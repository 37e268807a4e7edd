#include "cli/secret_input.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace korvane::cli {

bool ReadSecret(const char* prompt, std::uint8_t* out, std::size_t capacity, std::size_t* count) {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // Byte by byte, so that nothing beyond the line stays in a buffer.
    std::size_t n = 0;
    bool ended = false, tooLong = false;
    while (true) {
        char c = 0;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got <= 0) {
            ended = n == 0;
            break;
        }
        if (c == '\n') break;
        if (n < capacity) out[n] = static_cast<std::uint8_t>(c);
        else tooLong = true;
        ++n;
        c = 0;
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    // A line typed on Windows keeps its carriage return.
    if (!tooLong && n > 0 && out[n - 1] == '\r') out[--n] = 0;
    *count = tooLong ? 0 : n;
    return !ended && !tooLong;
}

}  // namespace korvane::cli
