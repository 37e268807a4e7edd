// SPDX-License-Identifier: MIT
// KORVANE.dll loaded as a Windows program loads it: by name from the
// program's own directory, every entry point found by its name and at its
// ordinal, and a session opened and closed through the module's own
// entry points against the printer simulator.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "korvane.h"
#include "simulator/simulator.h"

namespace {

struct Export {
    const char* name;
    WORD ordinal;
};
// The module definition's names and ordinals, generated from lib/exports/korvane.def.
constexpr Export kExports[] = {
#include "module_exports.inc"
};

class ModuleLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryW(L"KORVANE.dll");
        ASSERT_NE(module_, nullptr) << "LoadLibraryW failed: " << GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    template <typename Function>
    Function Entry(const char* name) const {
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
    }
    HMODULE module_ = nullptr;
};

TEST_F(ModuleLoadTest, EveryEntryPointIsFoundByNameAndAtItsOrdinal) {
    for (const Export& e : kExports) {
        const FARPROC byName = GetProcAddress(module_, e.name);
        const FARPROC byOrdinal = GetProcAddress(module_, MAKEINTRESOURCEA(e.ordinal));
        EXPECT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(byName, byOrdinal) << e.name << " at ordinal " << e.ordinal;
    }
    const WORD past = static_cast<WORD>(std::size(kExports) + 1);
    EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(past)), nullptr) << "nothing beyond the last ordinal";
}

TEST_F(ModuleLoadTest, SessionOpensAndClosesThroughTheModule) {
    const auto connect = Entry<decltype(&P_Connect)>("P_Connect");
    const auto close = Entry<decltype(&P_Close)>("P_Close");
    ASSERT_NE(connect, nullptr);
    ASSERT_NE(close, nullptr);
    // Argument checks first: on 32-bit Windows a caller and a module that
    // disagreed on the calling convention would not survive these calls.
    EXPECT_EQ(close(nullptr, nullptr), RC_OK);
    EXPECT_EQ(connect(nullptr, SESSION_STREAM_MAIN, nullptr, FAMILY_IPV4, nullptr, nullptr, 0), RC_BAD_PARAMETER);

    std::string error;
    const auto sim = korvane::sim::Simulator::StartOnFreeLoopback({}, &error);
    ASSERT_NE(sim, nullptr) << error;
    std::uint8_t address[4];
    ASSERT_EQ(sscanf(sim->Address().c_str(), "%hhu.%hhu.%hhu.%hhu", &address[0], &address[1], &address[2], &address[3]),
              4);
    PrinterSession* session = nullptr;
    PrinterInfo info{};
    int32_t word = -77;
    ASSERT_EQ(connect(&session, SESSION_STREAM_MAIN, &word, FAMILY_IPV4, address, &info, 0), RC_OK)
        << "Winsock error " << word;
    EXPECT_TRUE(std::equal(sim->Info().begin(), sim->Info().end(), info.bytes));
    EXPECT_EQ(close(session, &word), RC_OK);
    EXPECT_TRUE(sim->WaitForClosedConnections(0, 1, std::chrono::milliseconds(2000)));
}

}  // namespace
