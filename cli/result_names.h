// SPDX-License-Identifier: MIT
// Every result that the library can give, by name and meaning: the RC_
// codes of the P_ and U_ calls, the extended XRC_ codes of the Px_ calls
// (split into kind and detail), and the Winsock error numbers that come in
// the error word after a socket failure.
#pragma once

#include <cstdint>
#include <string>

#include "cli/json.h"

namespace korvane::cli {

// Which table a number belongs to: the list utilities give -1 and -2 other
// names than the session calls.
enum class ResultFamily { kSession, kList, kExtended };

struct ResultName {
    std::string name;     // "RC_TIMEOUT"
    std::string meaning;  // "nothing arrived within the wait"
};

ResultName NameResult(std::int32_t code, ResultFamily family);
// "WSAECONNREFUSED" and its meaning; a number without a name says so.
ResultName NameWinsockError(std::int32_t number);

// {"code", "name", "meaning"} with the readable line
// "RC_TIMEOUT (-5): nothing arrived within the wait"; an extended code also
// carries "kind" and "detail", and a socket failure's error word its
// Winsock name.
Json DescribeResult(std::int32_t code, ResultFamily family);
Json DescribeWinsock(std::int32_t number);

// "0x00023A00".
std::string Hex32(std::uint32_t value);

}  // namespace korvane::cli
