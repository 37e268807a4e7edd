// SPDX-License-Identifier: MIT
// The placement of a printer in a test network of three hosts
// (printer_fixture.h): the library runs in host 0, the printer simulator in
// host 1, and host 2 is a stranger on the same link.
#pragma once

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>  // before windows.h, which it includes
#include <windows.h>
#endif

#include <cstdio>
#include <memory>
#include <string>

#include "korvane.h"
#include "simulator/simulator.h"
#include "tests/support/fault_platform.h"
#include "tests/support/real_platform.h"
#include "tests/support/printer_fixture.h"
#include "tests/support/test_network.h"

namespace korvane::testing {

class OnTestNetwork {
protected:
    static constexpr bool kHasPrinter = true;
    bool Ready(std::string* why) { return testnet::NamespacesAvailable(why); }
    bool Place(sim::SimulatorOptions options, bool answering, std::unique_ptr<sim::Simulator>* sim,
               std::string* error) {
        net_ = testnet::TestNetwork::Create(3, error);
        if (!net_) return false;
        options.netns = printer().ns;
        // A numeric scope: the interface name means nothing outside the host.
        options.addresses = {printer().ipv4Text, printer().ipv6Text + "%" + std::to_string(printer().ifindex)};
        // A printer that answers takes discovery requests too: it is alone
        // on its test network.
        if (answering) options.printer.discovery = true;
        *sim = std::make_unique<sim::Simulator>(options);
        return (*sim)->Start(error);
    }
    void Unplace() {}

    const testnet::TestHost& library() const { return net_->host(0); }
    const testnet::TestHost& printer() const { return net_->host(1); }
    const testnet::TestHost& stranger() const { return net_->host(2); }

    // The zone index that the host's adapter query gives a link-local peer,
    // read on the library's host: on Linux its link's index; under Wine what
    // the IP Helper reports of the first adapter, which the library takes as
    // it stands.
    static std::uint32_t ReportedZone() {
        std::uint32_t zone = 0;
        return real::LinkLocalZoneIndex(&zone) == platform::ZoneResult::kFound ? zone : 0;
    }

    // The scope that a stream session to a link-local printer carries here,
    // read on the library's host: the zone on hosts whose rules ask for one
    // (not Windows; Windows 5.1), else 0.
    static std::uint32_t ExpectedStreamScope() {
        std::uint32_t major = 0, minor = 0;
        const platform::VersionResult version = real::HostVersion(&major, &minor);
        const bool looksUp = version == platform::VersionResult::kNone ||
                             (version == platform::VersionResult::kKnown && major == 5 && minor == 1);
        return looksUp ? ReportedZone() : 0;
    }

    // Whether this host connects to a link-local peer given scope 0. Windows
    // finds the link itself; under Wine the scope 0 goes on to Linux, which
    // refuses such a connect (EINVAL, 10022), as Linux does for its own
    // programs.
    static bool ReachesLinkLocalWithoutZone() {
#if defined(_WIN32)
        return !UnderWine();
#else
        return false;
#endif
    }

    // Whether this Windows program runs under Wine, whose Winsock reports
    // some of Linux's conditions in its own way (see the guide).
    static bool UnderWine() {
#if defined(_WIN32)
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
        return false;
#endif
    }

    // Whether a stream session reaches a link-local printer here; prints
    // the reason when not, for the log.
    bool StreamsReachLinkLocal(const char* what) {
        if (testnet::RunInNamespace(library().ns, [] { return ExpectedStreamScope(); }) != 0 ||
            ReachesLinkLocalWithoutZone()) {
            return true;
        }
        std::printf(
            "left out: %s: a link-local stream session carries scope 0 here, which this host cannot "
            "connect with (Wine on Linux)\n",
            what);
        return false;
    }

    // Runs f on a thread inside the library's host.
    template <class F>
    auto OnLibraryHost(F f) {
        return testnet::RunInNamespace(library().ns, f);
    }

    std::unique_ptr<testnet::TestNetwork> net_;
};

}  // namespace korvane::testing
