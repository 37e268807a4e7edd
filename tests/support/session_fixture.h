// SPDX-License-Identifier: MIT
// A stream session on the main channel, open for the test, with a printer
// on a loopback address of its own (loopback_placement.h).
#pragma once

#include <gtest/gtest.h>

#include "korvane.h"
#include "tests/support/loopback_placement.h"

namespace korvane::testing {

class StreamSessionTest : public PrinterTest<OnLoopback> {
protected:
    void SetUp() override {
        PrinterTest::SetUp();
        if (HasFatalFailure()) return;
        PrinterInfo info{};
        int32_t error = 0;
        ASSERT_EQ(Connect(SESSION_STREAM_MAIN, &session_, &info, &error), RC_OK);
        fault::Reset();
    }
    void TearDown() override {
        int32_t error = 0;
        if (session_ != nullptr) {
            EXPECT_EQ(P_Close(session_, &error), RC_OK);
        }
        PrinterTest::TearDown();
    }

    PrinterSession* session_ = nullptr;
};

}  // namespace korvane::testing
