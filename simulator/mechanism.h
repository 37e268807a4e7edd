// SPDX-License-Identifier: MIT
// The printer's mechanism behind the simulator's main channel: it answers
// every device command and every transfer with a MSG_COMMAND_REPLY that
// carries the command's sequence number, and keeps what a printer keeps:
// the card's position, the IC station's switches, the image planes and
// look-up tables received, what was printed on the film and transferred onto
// the card, and the magnetic tracks last written.
//
// Answers (class 0xF1, code 3 unless an error):
//   test unit ready   data 01 LL PP 00: LL 1 with a card loaded, PP position
//   read position     data 02 PP LL 00
//   magnetic read     data 08 00 BB 00 N, then N entries (code, count,
//                     encoded characters): one per track asked for, in slot
//                     order, with the characters last written in that slot
//                     (count 0 for a blank slot); BB has bit n set for a
//                     blank slot n; padded with zero bytes to whole words
//   everything else   a bare header
//   an error          code 2, bare, with a status word below
//
// Positions are 0 to 5; 5 is the exit: a card moved there leaves the
// printer. Card transfers, magnetic reads and writes and card moves need a
// card. The keep-alive gets no answer. The dispatch table hands it the main
// channel's messages, each to the operation of its row
// (simulator/device_commands.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "simulator/reply_builder.h"
#include "simulator/status_words.h"
#include "simulator/traffic.h"

namespace korvane::sim {

inline constexpr std::uint8_t kExitPosition = 5;
inline constexpr int kTrackSlots = 3;

// An image plane or look-up table as it arrived, kept whole.
struct ReceivedPlane {
    std::uint8_t plane = 0;
    std::uint8_t flagByte = 0;
    Bytes data;
};

// A print onto the film (operation 6) or a security print (operation 11).
struct FilmPrint {
    bool security = false;
    std::uint8_t mode = 0;    // byte 18
    std::uint8_t planes = 0;  // byte 19: plane bits
    bool option = false;      // header byte 11 was 2
};

// A transfer of the film onto the card (operation 7).
struct CardTransfer {
    std::uint8_t flags = 0;     // byte 18
    std::uint8_t position = 0;  // byte 19
    std::uint8_t value = 0;     // byte 20
    bool option = false;
};

// A track as the encoder wrote it: its code and its encoded characters.
struct WrittenTrack {
    std::uint8_t code = 0;
    Bytes encoded;
};

struct MechanismState {
    bool cardLoaded = false;
    std::uint8_t position = 0;
    bool icFirstSwitch = false;                          // byte 18 bit 0x10 of the last IC command
    bool icSecondSwitch = false;                         // byte 18 bit 0x40
    std::map<std::uint8_t, ReceivedPlane> imagePlanes;   // the last of each plane code
    std::map<std::uint8_t, ReceivedPlane> lookUpTables;  // the last of each plane code
    std::vector<FilmPrint> filmPrints;
    std::vector<CardTransfer> cardTransfers;
    std::array<std::optional<WrittenTrack>, kTrackSlots> tracks;
    std::size_t commandsAnswered = 0;
    std::size_t keepAlives = 0;
};

// One operation of the mechanism: what it does with one whole command and
// the answer it gives.
using MechanismOperation = Reply (*)(MechanismState& state, const Bytes& message);

class Mechanism {
public:
    Mechanism() = default;
    Mechanism(const Mechanism&) = delete;
    Mechanism& operator=(const Mechanism&) = delete;

    // Runs `operation` on the mechanism's state for one whole device command
    // or transfer, and counts the answer.
    Reply Execute(MechanismOperation operation, const Bytes& message);
    // Counts a keep-alive, which gets no answer.
    void KeepAlive();

    MechanismState State() const;

    // Applies to the answer of the next command only; the answer stage
    // (simulator/answer_faults.h) takes it.
    void AnswerNext(const NextAnswer& answer);
    std::optional<NextAnswer> TakeNextAnswer();

private:
    mutable std::mutex mutex_;
    MechanismState state_;
    std::optional<NextAnswer> next_;
};

// A go-ahead answer of code 3 or 4, which the printer sends on the main
// channel of its own accord.
Bytes GoAheadAnswer(std::uint16_t code);

}  // namespace korvane::sim
