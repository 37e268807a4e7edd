// SPDX-License-Identifier: MIT
// The C++ consumer of the installed files: korvane.hpp alone, with the
// library it links. Connects to the printer on its command line, asks
// whether the unit is ready and waits for that answer.
#include <korvane.hpp>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: consumer ADDRESS\n");
        return 2;
    }
    try {
        korvane::session s = korvane::session::connect(korvane::address::parse(argv[argc - 1]));
        const korvane::reply r = s.wait(s.send(korvane::test_unit_ready{}), std::chrono::seconds(5));
        std::printf("connected to %s, unit ready answered: %s\n", s.info().identity_text().c_str(),
                    r.kind() == korvane::reply_kind::unit_ready ? "yes" : "no");
        s.close();
        return r.kind() == korvane::reply_kind::unit_ready ? 0 : 1;
    } catch (const korvane::error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
