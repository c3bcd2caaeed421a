#include "qvio32/thread_owner.h"

#include <gtest/gtest.h>

#include <thread>

#include "qvio32/closing_gate.h"
#include "tests/support/board_fixture.h"

using kelvaro::testing::FakeBoard;

namespace {

// A link or back end used on a thread that does not own it stops the program
// at the call, naming what was used, instead of racing with its owner.
TEST(ThreadOwnerDeathTest, ALinkHandedToAnotherThreadRefusesTheOldOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakeBoard b;
    b.Relay();
    uint8_t value = 0;
    b.link.ReadByte(kelvaro::Main, 0, value);  // the first user owns it
    std::thread other([] {});
    const std::thread::id otherId = other.get_id();
    other.join();
    b.link.HandTo(otherId);
    EXPECT_DEATH(b.link.ReadByte(kelvaro::Main, 0, value), "the board link used on a thread that does not own it");
    EXPECT_DEATH(b.link.WriteByte(kelvaro::Main, 0, 0), "the board link used on a thread that does not own it");
}

TEST(ThreadOwnerDeathTest, TheClosingGateRefusesAThreadThatDoesNotOwnTheBoard) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakeBoard b;
    qvio32::ClosingGate gate(b.io);
    std::thread([&gate] { gate.OpenIODriver(); }).join();  // that thread owns it now
    unsigned char byte = 0;
    EXPECT_DEATH(gate.IORead(0x10, 0, 1, &byte), "the board's back end used on a thread that does not own it");
}

TEST(ThreadOwner, TheOwnerAndAThreadItIsHandedToMayUseIt) {
    qvio32::ThreadOwner owner("thing");
    owner.Check();
    EXPECT_EQ(owner.Owner(), std::this_thread::get_id());
    owner.Check();
    std::thread worker([&owner] {
        owner.HandTo(std::this_thread::get_id());
        owner.Check();
    });
    worker.join();
    owner.HandTo(std::this_thread::get_id());
    owner.Check();
    EXPECT_EQ(owner.Owner(), std::this_thread::get_id());
}

}  // namespace
