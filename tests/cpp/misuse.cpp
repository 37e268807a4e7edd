// SPDX-License-Identifier: MIT
// Uses of korvane.hpp that must not compile, one per MISUSE number, with
// the use that is right beside each; without MISUSE the file compiles and
// exercises the header's templates. check_compile.sh compiles it once per
// case and expects each case to fail on its own lines.
#include <array>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "korvane.hpp"

#ifndef MISUSE
#define MISUSE 0
#endif

int main() {
    using namespace std::chrono_literals;
    std::error_code ec;
    korvane::session s = korvane::session::connect(korvane::address::v4({127, 0, 0, 1}), korvane::channel::main, ec);
    const std::vector<std::uint8_t> data(16, 1);
    const std::array<unsigned char, 4> table{};
    const std::string text = "KORVANE";
    korvane::info_request_list ids{1, 2};
    korvane::setting_value_list values;
    values.add(1, text, ec);

    s.send(korvane::image_out{korvane::plane::p8, data}, ec);
    s.send(korvane::lut_out{korvane::lut_plane::p2, table}, 7, ec);
    s.send(korvane::load_card{korvane::position::p1, true}, ec);
    s.send(korvane::print_on_card{korvane::transfer_position::p5}, ec);
    s.send(korvane::write_magnetic{{korvane::track1::code22, text}, {}, {korvane::track3::code52, "123"}}, ec);
    s.send(korvane::request_status{ids, true}, ec);
    s.send(korvane::write_settings{values}, ec);
    s.send(korvane::print_job{u"job", u"text"}, ec);
    const std::optional<korvane::reply> r = s.check_reply(10ms, ec);
    if (r) {
        const korvane::span<const std::uint8_t> body = r->body();
        static_cast<void>(body);
    }
    korvane::session moved = std::move(s);
    static_cast<void>(moved);

#if MISUSE == 1  // a plane code as an int
    s.send(korvane::image_out{8, data}, ec);
#endif
#if MISUSE == 2  // a channel as an int
    korvane::session::connect(korvane::address::v4({127, 0, 0, 1}), 0, ec);
#endif
#if MISUSE == 3  // a session copied
    korvane::session copy = moved;
#endif
#if MISUSE == 4  // a session copy-assigned
    s = moved;
#endif
#if MISUSE == 5  // a plane without a look-up table
    s.send(korvane::lut_out{korvane::plane::p32, table}, ec);
#endif
#if MISUSE == 6  // a position as an int
    s.send(korvane::move_card{5}, ec);
#endif
#if MISUSE == 7  // a transfer to a position other than 0 or 5
    s.send(korvane::print_on_card{korvane::position::p2}, ec);
#endif
#if MISUSE == 8  // a track 3 code in track 1's slot
    s.send(korvane::read_magnetic{korvane::track3::code52}, ec);
#endif
#if MISUSE == 9  // a body taken from a reply that is gone
    const korvane::span<const std::uint8_t> dangling = s.wait(1, 1s, ec).body();
#endif
#if MISUSE == 10  // a sequence number given to the job announcement, which has its own
    s.send(korvane::print_job{u"job", u"text"}, 7, ec);
#endif
#if MISUSE == 11  // 16-bit units as bytes
    s.send(korvane::image_out{korvane::plane::p1, std::u16string(u"ab")}, ec);
#endif
#if MISUSE == 12  // a print selection as an int
    s.send(korvane::print_on_film{0x11}, ec);
#endif
    return 0;
}
