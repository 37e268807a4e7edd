// SPDX-License-Identifier: MIT
// korvane.hpp's owners under failing platform calls: a session's and a
// printer list's whole life, run once while its platform calls are
// counted and then again with each of them failing in turn, must end in a
// korvane::error or cleanly, and leave nothing held either way.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "korvane.hpp"
#include "tests/support/loopback_placement.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;
using fault::Call;

class Owners : public PrinterTest<OnLoopback> {
protected:
    Answering PrinterAnswers() override { return Answering::kEverything; }

    // Connects, sends and collects, lets a list live beside the session
    // and leaves the scope by an exception of the caller's own when all
    // went well, so that the destructors do the closing.
    void Life() {
        korvane::session s = korvane::session::connect(korvane::address::v4(address_));
        korvane::printer_list list;
        const std::vector<std::uint8_t> plane(4096, 0x11);
        s.wait(s.send(korvane::image_out{korvane::plane::p1, plane}), 5s).expect_clean();
        s.send(korvane::query_queue{});
        s.wait(s.send(korvane::test_unit_ready{}), 5s);  // the queue's answer is held on the way
        throw std::runtime_error("done");
    }
};

TEST_F(Owners, NothingIsHeldAfterAnyPlatformCallFails) {
    const fault::Held before = fault::HeldNow();
    fault::Reset();
    EXPECT_THROW(Life(), std::runtime_error);
    int counts[static_cast<int>(Call::kCount)];
    for (int k = 0; k < static_cast<int>(Call::kCount); ++k) counts[k] = fault::Count(static_cast<Call>(k));
    ASSERT_EQ(fault::HeldNow(), before);

    int failures = 0;
    for (int k = 0; k < static_cast<int>(Call::kCount); ++k) {
        for (int n = 1; n <= counts[k]; ++n) {
            const Call call = static_cast<Call>(k);
            SCOPED_TRACE(std::string(fault::Name(call)) + " #" + std::to_string(n));
            fault::Reset();
            fault::FailNth(call, n);
            try {
                Life();
            } catch (const korvane::error& e) {
                ++failures;
                EXPECT_TRUE(e.code()) << e.what();
            } catch (const std::runtime_error&) {
                // the failure was one that the library rides over
            }
            fault::Reset();
            EXPECT_EQ(fault::HeldNow(), before);
        }
    }
    EXPECT_GT(failures, 0) << "no failing call surfaced as an error";
}

}  // namespace
}  // namespace korvane::testing
