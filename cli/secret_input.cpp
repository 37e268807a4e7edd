// SPDX-License-Identifier: MIT
#include "cli/secret_input.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace korvane::cli {

namespace {

// The terminal's settings while echo is off, for the signal handler: a
// Ctrl-C at the prompt gives the terminal its echo back before the program
// ends as the signal says.
termios savedTerminal{};

void RestoreTerminalAndDie(int signal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

}  // namespace

bool ReadSecret(const char* prompt, std::uint8_t* out, std::size_t capacity, std::size_t* count) {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        savedTerminal = saved;
        struct sigaction restore {};
        restore.sa_handler = RestoreTerminalAndDie;
        sigemptyset(&restore.sa_mask);
        for (const int signal : kEndingSignals) sigaction(signal, &restore, nullptr);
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
        for (const int signal : kEndingSignals) ::signal(signal, SIG_DFL);
        std::fputc('\n', stderr);
    }
    // A line typed on Windows keeps its carriage return.
    if (!tooLong && n > 0 && out[n - 1] == '\r') out[--n] = 0;
    *count = tooLong ? 0 : n;
    return !ended && !tooLong;
}

}  // namespace korvane::cli
