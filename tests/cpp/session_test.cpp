// SPDX-License-Identifier: MIT
// The operation families of korvane.hpp against the simulated printer: a
// whole card job, settings and status, management, discovery in a test
// network, and the owners' lifetimes.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "korvane.hpp"
#include "simulator/simulated_printer.h"
#include "tests/support/loopback_placement.h"
#include "tests/support/printer_network.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Drives sessions against a simulated printer over loopback, and runs searches inside a test
// network. In the session tests send returns the sequence number of a command and wait takes that
// number to fetch the matching reply, so each step has finished before the next is sent. The
// lifetime test compares the resources held before and after its sessions. The discovery tests
// build three printers first and then search from the library's own namespace through
// RunInNamespace.
class Session : public PrinterTest<OnLoopback> {
protected:
    // Each numbered send in these tests is followed by a wait of up to 5 s for its reply, so a
    // command left unanswered would fail the test there.
    Answering PrinterAnswers() override { return Answering::kEverything; }
    korvane::address Printer() const { return korvane::address::v4(address_); }
};

TEST_F(Session, RunsAWholeCardJob) {
    korvane::session s = korvane::session::connect(Printer());
    EXPECT_TRUE(std::equal(sim_->Info().begin(), sim_->Info().end(), s.info().bytes().begin()));
    EXPECT_EQ(s.info().identity_text(), sim_->printer().Config().identity.serial);

    const korvane::reply ready = s.wait(s.send(korvane::test_unit_ready{}), 5s);
    EXPECT_EQ(ready.kind(), korvane::reply_kind::unit_ready);
    // The first byte of the body is the operation code, here 1, and the three zeros are the rest
    // of the answer.
    EXPECT_EQ(Bytes(ready.body().begin(), ready.body().end()), (Bytes{1, 0, 0, 0}));
    s.wait(s.send(korvane::load_card{korvane::position::p1}), 5s).expect_clean();

    // The buffer holds 1012 * 64 = 64768 bytes, all 0x5A.
    const Bytes plane(1012 * 64, 0x5A);
    s.wait(s.send(korvane::image_out{korvane::plane::p8, plane}), 5s).expect_clean();
    // The temporary vector lives until the end of the whole statement, so its 256 bytes still
    // exist while send runs.
    s.wait(s.send(korvane::lut_out{korvane::lut_plane::p8, Bytes(256, 1)}), 5s).expect_clean();
    s.wait(s.send(korvane::print_on_film{korvane::print_selection::plane_8}), 5s).expect_clean();
    s.wait(s.send(korvane::print_on_card{korvane::transfer_position::p0}), 5s).expect_clean();

    const std::string first = "KORVANE C++ 0001", second = "1234567890=2912";
    // The third track is left empty, so the read that follows asks for the first two and expects
    // exactly two entries back.
    s.wait(s.send(korvane::write_magnetic{{korvane::track1::code22, first}, {korvane::track2::code36, second}, {}}), 5s)
        .expect_clean();
    const korvane::magnetic_read read =
        s.wait(s.send(korvane::read_magnetic{korvane::track1::code22, korvane::track2::code36}), 5s).tracks();
    // The size is asserted, not just expected, because the lines below index both entries.
    ASSERT_EQ(read.tracks.size(), 2u);
    EXPECT_EQ(read.tracks[0].code, MG_TRACK1_CODE22);
    EXPECT_EQ(read.tracks[0].characters, first);
    EXPECT_EQ(read.tracks[1].code, MG_TRACK2_CODE36);
    EXPECT_EQ(read.tracks[1].characters, second);

    s.wait(s.send(korvane::move_card{korvane::position::p5}), 5s).expect_clean();
    EXPECT_EQ(s.check_go_ahead(), korvane::go_ahead::none);
    s.keep_alive();
    s.close();
    EXPECT_FALSE(s.is_open());
    s.close();  // an empty session closes as a null one does
}

TEST_F(Session, AsksForStatusWritesSettingsAndManagesThePrinter) {
    korvane::session s = korvane::session::connect(Printer());
    korvane::setting_value_list values;
    // Setting 0x01 is written here and asked for again below by the same id.
    values.add(0x01, Bytes{3});
    s.wait(s.send(korvane::write_settings{values}), 5s).expect_clean();
    korvane::info_request_list ids{0x01};
    const korvane::reply settings = s.wait(s.send(korvane::request_settings{ids}), 5s);
    EXPECT_EQ(settings.kind(), korvane::reply_kind::settings);
    EXPECT_FALSE(settings.body().empty());
    EXPECT_EQ(s.wait(s.send(korvane::request_status{ids}), 5s).kind(), korvane::reply_kind::status);

    const korvane::reply who = s.wait(s.send(korvane::who_are_you{}), 5s);
    EXPECT_EQ(who.printer_info(), s.info());
    // A print job does not take its number from the session's counter: send returns
    // PRINT_JOB_SEQUENCE and the reply carries it too.
    EXPECT_EQ(s.wait(s.send(korvane::print_job{u"C++ job", u"from the guide"}), 5s).sequence(), PRINT_JOB_SEQUENCE);
    EXPECT_EQ(s.wait(s.send(korvane::query_queue{}), 5s).kind(), korvane::reply_kind::control_answer);
}

TEST_F(Session, AnOwnerClosesOnEveryWayOutOfItsScope) {
    // The counts are compared with this starting point, not with zero, so whatever the fixture
    // itself holds does not matter.
    const fault::Held before = fault::HeldNow();
    // The throw unwinds both owners before the handler runs, so the check after the catch sees
    // what their destructors released.
    try {
        korvane::session s = korvane::session::connect(Printer());
        korvane::printer_list list;
        // One more socket belongs to the session; the empty list adds none.
        EXPECT_EQ(fault::HeldNow().sockets, before.sockets + 1);
        throw std::runtime_error("the caller's own failure");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(fault::HeldNow(), before);

    korvane::session a = korvane::session::connect(Printer());
    korvane::session b = korvane::session::connect(Printer());
    EXPECT_EQ(fault::HeldNow().sockets, before.sockets + 2);
    a = std::move(b);  // a's own session is closed first
    EXPECT_EQ(fault::HeldNow().sockets, before.sockets + 1);
    // The peer notices the close in its own time, so the test waits for it instead of checking at
    // once.
    EXPECT_TRUE(sim_->WaitForClosedConnections(0, 1, 5s));
    // Assigning an empty session closes the one that was held, which brings the counts back to the
    // start.
    a = korvane::session();
    EXPECT_EQ(fault::HeldNow(), before);
}

class Discovery : public PrinterNetworkTest {};

TEST_F(Discovery, ReturnsEveryPrinterThatAnswered) {
    ASSERT_NO_FATAL_FAILURE(Build(3));
    for (const korvane::ip_version version : {korvane::ip_version::v4, korvane::ip_version::v6}) {
        SCOPED_TRACE(version == korvane::ip_version::v4 ? "IPv4" : "IPv6");
        const std::vector<korvane::discovered_printer> found = testnet::RunInNamespace(
            library().ns, [&] { return korvane::discover(version); });
        // The set and the size check work together: a printer reported twice in place of another
        // would still give a size of 3, but only two serials.
        std::set<std::string> serials;
        for (const korvane::discovered_printer& p : found) serials.insert(p.info.identity_text());
        EXPECT_EQ(found.size(), 3u);
        EXPECT_EQ(serials, SerialsOf(1, 3));
    }
    // A list kept across searches adds only what is new.
    testnet::RunInNamespace(library().ns, [&] {
        korvane::printer_list list;
        // refresh returns how many printers it added. The IPv6 search meets the same three
        // printers again, so it adds 0 and the list stays at 3.
        EXPECT_EQ(list.refresh(korvane::ip_version::v4, 1500ms), 3u);
        EXPECT_EQ(list.refresh(korvane::ip_version::v6, 1500ms), 0u);
        EXPECT_EQ(list.size(), 3u);
        return 0;
    });
}

TEST_F(Discovery, FindPrintersKeepsWhereEachAnsweredAndASessionOpensThere) {
    ASSERT_NO_FATAL_FAILURE(Build(3));
    for (const korvane::ip_version version : {korvane::ip_version::v4, korvane::ip_version::v6}) {
        SCOPED_TRACE(version == korvane::ip_version::v4 ? "IPv4" : "IPv6");
        testnet::RunInNamespace(library().ns, [&] {
            const std::vector<korvane::discovered_printer> found = korvane::find_printers(version);
            EXPECT_EQ(found.size(), 3u);
            std::set<std::string> serials;
            for (const korvane::discovered_printer& p : found) {
                serials.insert(p.info.identity_text());
                EXPECT_TRUE(p.place.has_value());
                // EXPECT_TRUE above does not stop the loop, so a printer without a place is
                // skipped before the place is read.
                if (!p.place) continue;
                // The place is the printer's own address on the library's
                // one interface, a link-local one with that interface.
                int host = 0;
                // The printers are hosts 1 to 3, so host can keep 0 to mean that no address
                // matched.
                for (int i = 1; i <= 3; ++i) {
                    const testnet::TestHost& h = net_->host(i);
                    // The IPv6 address is compared together with the library's interface index,
                    // since a link-local address means nothing without the interface it is reached
                    // on.
                    const korvane::address expected = version == korvane::ip_version::v4
                                                          ? korvane::address::v4(h.ipv4)
                                                          : korvane::address::v6(h.ipv6LinkLocal, library().ifindex);
                    if (p.place->where == expected) host = i;
                }
                EXPECT_NE(host, 0) << "answered from an address of no printer";
                EXPECT_EQ(p.place->interface_index, library().ifindex);
                EXPECT_EQ(p.place->interface_name, library().ifname);
                // The connection is opened inside the lambda because the printer's address can be
                // reached only from the library's namespace.
                korvane::session s = korvane::session::connect(p.place->where, korvane::channel::main, 5000ms);
                EXPECT_EQ(s.info().identity_text(), p.info.identity_text());
                s.close();
            }
            EXPECT_EQ(serials, SerialsOf(1, 3));
            // The search without places leaves them out.
            for (const korvane::discovered_printer& p : korvane::discover(version)) EXPECT_FALSE(p.place);
            return 0;
        });
    }
}

}  // namespace
}  // namespace korvane::testing
