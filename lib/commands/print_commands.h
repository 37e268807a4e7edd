// SPDX-License-Identifier: MIT
// Parameter bytes of the print commands: printing planes onto the film, the
// security print and the transfer onto the card.
#pragma once

#include <cstdint>

#include "commands/mechanism_commands.h"

namespace korvane {

// The selection of a film print: bits 0-3 name planes, bits 4-5 a two-bit
// field for the flag byte's film field, bits 6-31 are ignored.
constexpr bool SelectsPlanes(std::int32_t selection) { return (selection & 0x0F) != 0; }

// The security print prints plane 8 alone: selection bit 1.
inline constexpr std::int32_t kSecuritySelection = 2;
inline constexpr std::uint8_t kSecurityPlane = 8;

constexpr bool IsTransferPosition(std::int32_t position) { return position == 0 || position == 5; }

// The planes byte: selection bits 0-3 stand for planes 1+2+4, 8, 64 and 32.
constexpr std::uint8_t FilmPlanes(std::int32_t selection) {
    constexpr std::uint8_t kPlanesOfBit[4] = {0x07, 0x08, 0x40, 0x20};
    std::uint8_t planes = 0;
    for (int bit = 0; bit < 4; ++bit) {
        if (selection & (1 << bit)) planes = static_cast<std::uint8_t>(planes | kPlanesOfBit[bit]);
    }
    return planes;
}

// The flag byte's film field: field value 1 or 2 as it is, 0 and 3 give
// nothing.
constexpr std::uint8_t FilmMode(std::int32_t selection) {
    const std::int32_t field = (selection >> 4) & unit_flag::kFilmFieldMask;
    return field == 1 || field == 2 ? static_cast<std::uint8_t>(field) : 0;
}

// A film print: the flag byte (bit 5 by the flag, and the film field), then
// the planes.
constexpr UnitCommand FilmPrint(UnitOperation operation, std::uint8_t flags, std::uint8_t planes, std::int32_t option) {
    UnitCommand command{operation, OptionByte(option)};
    SetParameter(command, unit_parameter_field::kFlags, flags);
    SetParameter(command, unit_parameter_field::kPlanes, planes);
    return command;
}

constexpr UnitCommand PrintOnFilm(std::int32_t selection, std::int32_t bit5Flag, std::int32_t option) {
    return FilmPrint(unit::kPrintOnFilm,
                     static_cast<std::uint8_t>(BitIfOne(bit5Flag, unit_flag::kBit5) | FilmMode(selection)),
                     FilmPlanes(selection), option);
}

constexpr UnitCommand SecurityPrint(std::int32_t bit5Flag, std::int32_t option) {
    return FilmPrint(unit::kSecurityPrint, BitIfOne(bit5Flag, unit_flag::kBit5), kSecurityPlane, option);
}

// The flag byte: bits 4 and 5 by the flags; then the position and the
// value's low 8 bits.
constexpr UnitCommand PrintOnCard(std::int32_t position, std::int32_t bit4Flag, std::int32_t value,
                                  std::int32_t bit5Flag, std::int32_t option) {
    UnitCommand command{unit::kPrintOnCard, OptionByte(option)};
    SetParameter(
        command, unit_parameter_field::kFlags,
        static_cast<std::uint8_t>(BitIfOne(bit4Flag, unit_flag::kBit4) | BitIfOne(bit5Flag, unit_flag::kBit5)));
    SetParameter(command, unit_parameter_field::kPosition, static_cast<std::uint8_t>(position));
    SetParameter(command, unit_parameter_field::kValue, static_cast<std::uint8_t>(value & 0xFF));
    return command;
}

}  // namespace korvane
