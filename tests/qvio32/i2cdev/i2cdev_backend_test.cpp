/*
 * Checks the Linux i2c-dev back end through the fake kernel: opening and identifying an adapter,
 * the exact messages of each transfer, and what happens on failure. Most tests open the adapter
 * first, queue a reply for the next transfer, run one operation, and then compare the recorded
 * calls and error texts. Operations return 1 for success and 0 for failure. The last two tests use
 * the real system calls on paths that need no I2C hardware.
 */
#include "qvio32/i2cdev/i2cdev_backend.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <functional>
#include <vector>

#include "fake_kernel.h"

namespace qvio32::i2cdev {
namespace {

using testing::FakeKernel;
using testing::FakeSystemCalls;
using testing::TransferReply;
using Messages = std::vector<std::string>;

// Member order matters. The back end is declared last, so it is destroyed first, while the kernel
// that records its close and the list its callback writes to still exist.
struct Harness {
    explicit Harness(std::string path = "/dev/i2c-3")
        : backend(std::move(path), std::make_unique<FakeSystemCalls>(kernel),
                  [this](const std::string& m) { reported.push_back(m); }) {}
    FakeKernel kernel;
    std::vector<std::string> reported;
    I2cDevBackend backend;
};

// Runs one of the four transfer operations with a fixed 3-byte payload.
int AnyTransfer(I2cDevBackend& b, int which) {
    // Only the three-byte plain write sends all of this; the register write sends just the first
    // byte.
    const unsigned char out[3] = {0x84, 0x01, 0x03};
    unsigned char in[3] = {};
    switch (which) {
        case 0:
            return b.IOWrite(0x50, 0x03, 1, out);
        case 1:
            return b.IORead(0x50, 0x00, 1, in);
        case 2:
            return b.IOWrite_Noaddr(0xAA, 3, out);
        default:
            return b.IORead_Noaddr(0xAA, 1, in);
    }
}

TEST(I2cDevOpen, OpensReadWriteChecksPlainI2cAndReadsTheAdapterName) {
    Harness h;
    EXPECT_EQ(h.backend.OpenIODriver(), 1);
    // The number in the sysfs path comes from the devnum call, 89:3 by default, and not from the 3
    // in the node name.
    EXPECT_EQ(h.kernel.Calls, (Messages{"open /dev/i2c-3", "funcs 3", "devnum 3", "read /sys/dev/char/89:3/name"}));
    EXPECT_TRUE(h.backend.LastError().empty());
    EXPECT_TRUE(h.reported.empty());

    // Already open: no second descriptor.
    EXPECT_EQ(h.backend.OpenIODriver(), 1);
    EXPECT_EQ(h.kernel.Calls.size(), 4u);
}

// The kernel lives outside the inner scope so that its call list can still be read after the back
// end is gone.
TEST(I2cDevOpen, ClosesTheNodeWhenDestroyed) {
    FakeKernel kernel;
    {
        I2cDevBackend backend("/dev/i2c-3", std::make_unique<FakeSystemCalls>(kernel));
        ASSERT_EQ(backend.OpenIODriver(), 1);
    }
    EXPECT_EQ(kernel.Calls.back(), "close 3");
}

// Whatever the cause, a failed open gives exactly one report, equal to LastError, and leaves no
// descriptor open. The texts are checked for the hints a user needs to put the problem right.
TEST(I2cDevOpen, EachFailureIsReportedWithItsCauseAndLeavesTheAdapterClosed) {
    struct Case {
        const char* name;
        std::string path;
        std::function<void(FakeKernel&)> setup;
        std::vector<std::string> mustMention;
        // True where the open itself worked and a later check rejected the node, so the descriptor
        // has to be given back.
        bool closesNode;
    };
    const std::vector<Case> cases = {
        {"missing node",
         "/dev/i2c-3",
         [](FakeKernel& k) { k.OpenResult = -ENOENT; },
         {"/dev/i2c-3 does not exist", "modprobe i2c-dev", "i2cdetect -l"},
         false},
        {"permission",
         "/dev/i2c-7",
         [](FakeKernel& k) { k.OpenResult = -EACCES; },
         {"no permission to open /dev/i2c-7", "i2c group", "usermod -aG i2c", "udev rule",
          "KERNEL==\"i2c-[0-9]*\", GROUP=\"i2c\", MODE=\"0660\""},
         false},
        {"not an I2C adapter",
         "/dev/ttyUSB0",
         [](FakeKernel& k) { k.FunctionalityResult = -ENOTTY; },
         {"/dev/ttyUSB0 is not an I2C adapter"},
         true},
        {"SMBus only",
         "/dev/i2c-3",
         [](FakeKernel& k) { k.Funcs = I2C_FUNC_SMBUS_BYTE_DATA; },
         {"/dev/i2c-3 (CP2112 SMBus Bridge on hidraw0) cannot do plain I2C transfers"},
         true},
        {"no path", "", [](FakeKernel&) {}, {"no I2C device node given", "--board i2c:/dev/i2c-N"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.path);
        // Changing the kernel after the back end was built is early enough, because its first
        // system call is made by OpenIODriver.
        c.setup(h.kernel);

        EXPECT_EQ(h.backend.OpenIODriver(), 0);
        ASSERT_EQ(h.reported.size(), 1u);
        EXPECT_EQ(h.reported[0], h.backend.LastError());
        for (const std::string& part : c.mustMention) EXPECT_NE(h.reported[0].find(part), std::string::npos) << part;
        // With an empty path the kernel is never called, so the list may be empty and must be
        // tested before back() is used.
        EXPECT_EQ(!h.kernel.Calls.empty() && h.kernel.Calls.back() == "close 3", c.closesNode);

        for (int op = 0; op < 4; ++op) EXPECT_EQ(AnyTransfer(h.backend, op), 0);
        EXPECT_TRUE(h.kernel.Transfers.empty());
    }
}

// The name is cut at 16 bytes with no terminator, so "CP2112 SMBus Bridge on hidraw0" becomes
// "CP2112 SMBus Bri". A shorter one loses its line end and is filled up with zeros. A missing name
// is not an error: the result stays 1 as long as the adapter is open.
TEST(I2cDevIdentification, HoldsTheAdapterNameCutTo16BytesOrZeros) {
    struct Case {
        const char* name;
        std::function<void(FakeKernel&)> setup;
        bool open;
        std::string expected;  // zero-padded to 16
        int result;
    };
    const std::vector<Case> cases = {
        {"long name", [](FakeKernel&) {}, true, "CP2112 SMBus Bri", 1},
        {"short name", [](FakeKernel& k) { k.Files["/sys/dev/char/89:3/name"] = "i2c-tiny-usb\n"; }, true,
         "i2c-tiny-usb", 1},
        {"no sysfs name", [](FakeKernel& k) { k.Files.clear(); }, true, "", 1},
        {"no device number", [](FakeKernel& k) { k.DeviceNumberResult = -ENOTTY; }, true, "", 1},
        {"not open", [](FakeKernel&) {}, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.setup(h.kernel);
        if (c.open) {
            ASSERT_EQ(h.backend.OpenIODriver(), 1);
        }
        std::array<unsigned char, 16> id;
        // Filled with a value that no case expects, so zeros in the result prove that they were
        // written, even when the call returns 0.
        id.fill(0xEE);
        EXPECT_EQ(h.backend.FetchDeviceID(0, id.data()), c.result);
        std::array<unsigned char, 16> expected{};
        std::copy(c.expected.begin(), c.expected.end(), expected.begin());
        EXPECT_EQ(id, expected);
    }
}

// Whatever sysfs holds, a message naming the adapter stays one line.
TEST(I2cDevIdentification, AnAdapterNameWithLineBreaksOrControlsKeepsMessagesOnOneLine) {
    Harness h;
    // The tab becomes a blank and everything from the first line break on is dropped, which leaves
    // "Bridge A".
    h.kernel.Files["/sys/dev/char/89:3/name"] = "Bridge\tA\r\nsecond line\n";
    // Without I2C_FUNC_I2C the open fails, and that error message is one that contains the adapter
    // name.
    h.kernel.Funcs = I2C_FUNC_SMBUS_EMUL;
    EXPECT_EQ(h.backend.OpenIODriver(), 0);
    EXPECT_EQ(h.backend.LastError(),
              "/dev/i2c-3 (Bridge A) cannot do plain I2C transfers (its driver offers SMBus commands only)");
    EXPECT_EQ(h.reported, std::vector<std::string>{h.backend.LastError()});
}

// Callers pass addresses in 8-bit form and the kernel takes 7-bit ones, so each is halved: 0x50
// becomes 28 and 0xAA becomes 55. A register write puts the register and its data in one message.
// A register read is two messages in a single transfer, so no other transfer can come between
// selecting the register and reading it.
TEST(I2cDevTransfers, EachOperationSendsTheExactKernelMessages) {
    struct Case {
        const char* name;
        std::function<int(I2cDevBackend&, unsigned char* dest)> run;
        Messages expected;
        std::vector<unsigned char> replyBytes;  // what the kernel reads into dest
    };
    // Static, so the lambdas below can use these arrays without capturing them.
    static const unsigned char kOne[] = {0x12};
    static const unsigned char kTwo[] = {0x00, 0xFF};
    static const unsigned char kFrame[] = {0x84, 0x01, 0x03};
    static const unsigned char kAdcConfig[] = {0x84};
    const std::vector<Case> cases = {
        {"IOWrite main chip",
         [](I2cDevBackend& b, unsigned char*) { return b.IOWrite(0x50, 0x03, 1, kOne); },
         {"W 28 [03 12]"},
         {}},
        {"IOWrite controller, two bytes",
         [](I2cDevBackend& b, unsigned char*) { return b.IOWrite(0xAA, 0x27, 2, kTwo); },
         {"W 55 [27 00 FF]"},
         {}},
        {"IOWrite highest register",
         [](I2cDevBackend& b, unsigned char*) { return b.IOWrite(0x52, 0xFF, 1, kOne); },
         {"W 29 [FF 12]"},
         {}},
        {"IORead companion",
         [](I2cDevBackend& b, unsigned char* d) { return b.IORead(0x52, 0x00, 1, d); },
         {"W 29 [00]", "R 29 n=1"},
         {0x40}},
        {"IORead two bytes",
         [](I2cDevBackend& b, unsigned char* d) { return b.IORead(0x50, 0x04, 2, d); },
         {"W 28 [04]", "R 28 n=2"},
         {0xA5, 0x5A}},
        {"IOWrite_Noaddr relay frame",
         [](I2cDevBackend& b, unsigned char*) { return b.IOWrite_Noaddr(0xAA, 3, kFrame); },
         {"W 55 [84 01 03]"},
         {}},
        {"IOWrite_Noaddr converter configuration",
         [](I2cDevBackend& b, unsigned char*) { return b.IOWrite_Noaddr(0x94, 1, kAdcConfig); },
         {"W 4A [84]"},
         {}},
        {"IORead_Noaddr controller",
         [](I2cDevBackend& b, unsigned char* d) { return b.IORead_Noaddr(0xAA, 2, d); },
         {"R 55 n=2"},
         {0x01, 0x23}},
        {"IORead_Noaddr converter",
         [](I2cDevBackend& b, unsigned char* d) { return b.IORead_Noaddr(0x94, 3, d); },
         {"R 4A n=3"},
         {0x12, 0x34, 0x56}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_EQ(h.backend.OpenIODriver(), 1);
        h.kernel.Replies.push_back({std::nullopt, c.replyBytes});
        std::array<unsigned char, 4> dest{};

        EXPECT_EQ(c.run(h.backend, dest.data()), 1);
        ASSERT_EQ(h.kernel.Transfers.size(), 1u) << "one I2C_RDWR call per operation";
        EXPECT_EQ(h.kernel.Transfers[0], c.expected);
        // For the writes the reply is empty and this holds trivially; their check is the message
        // text above.
        EXPECT_TRUE(std::equal(c.replyBytes.begin(), c.replyBytes.end(), dest.begin()));
    }
}

// The kernel returns the number of messages done, which must equal the number sent: one for a
// write, two for a register read. A result of 1 is therefore a failure for a read.
TEST(I2cDevTransfers, SucceedOnlyWhenTheKernelCompletesEveryMessage) {
    struct Case {
        const char* name;
        std::optional<int> kernelResult;
        int op;
    };
    const std::vector<Case> cases = {
        {"write: none of one done", 0, 0}, {"read: only the address message of two done", 1, 1},
        {"plain write NAK", -ENXIO, 2},    {"plain read NAK", -EREMOTEIO, 3},
        {"timeout", -ETIMEDOUT, 1},        {"a result that is no -errno", INT_MIN, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_EQ(h.backend.OpenIODriver(), 1);
        // Only this one reply is queued, so the second call below gets the default of full
        // success.
        h.kernel.Replies.push_back({c.kernelResult, {}});

        EXPECT_EQ(AnyTransfer(h.backend, c.op), 0);
        EXPECT_NE(h.backend.LastError().find("/dev/i2c-3"), std::string::npos);
        EXPECT_TRUE(h.reported.empty()) << "a failed transfer is the caller's to handle";
        // The adapter is still usable.
        EXPECT_EQ(AnyTransfer(h.backend, c.op), 1);
        EXPECT_EQ(h.kernel.Transfers.size(), 2u);
    }
}

TEST(I2cDevTransfers, RegisterAddressAboveOneByteFailsWithoutBusTraffic) {
    Harness h;
    ASSERT_EQ(h.backend.OpenIODriver(), 1);
    const unsigned char data[1] = {0x12};
    unsigned char dest[1] = {};
    // 0x100 is the first value that does not fit the single register byte. Cut to 8 bits it would
    // address register 00 instead.
    EXPECT_EQ(h.backend.IOWrite(0x50, 0x100, 1, data), 0);
    EXPECT_EQ(h.backend.IORead(0x50, 0x1234, 1, dest), 0);
    EXPECT_NE(h.backend.LastError().find("0x1234"), std::string::npos);
    EXPECT_TRUE(h.kernel.Transfers.empty());
}

// ENODEV means the adapter is gone even if sysfs still lists it. EIO can also be an ordinary bus
// error, so it counts as gone only when the sysfs name can no longer be read. Once gone, the node
// is closed and stays unusable.
TEST(I2cDevTransfers, AnAdapterThatGoesAwayFailsEveryLaterOperationWithoutKernelCalls) {
    struct Case {
        const char* name;
        int error;
        bool sysfsStillThere;
        bool gone;
    };
    const std::vector<Case> cases = {
        {"unplugged, ENODEV", ENODEV, false, true},
        {"ENODEV while still listed", ENODEV, true, true},
        {"unplugged, EIO", EIO, false, true},
        {"EIO from a present adapter", EIO, true, false},
        {"NAK", ENXIO, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_EQ(h.backend.OpenIODriver(), 1);
        h.kernel.Replies.push_back({-c.error, {}});
        // Removed only after the open, which has already read the name, so this looks like an
        // adapter unplugged in use.
        if (!c.sysfsStillThere) h.kernel.Files.clear();

        EXPECT_EQ(AnyTransfer(h.backend, 1), 0);
        const bool closed = h.kernel.Calls.back() == "close 3";
        EXPECT_EQ(closed, c.gone);
        if (!c.gone) {
            EXPECT_TRUE(h.reported.empty());
            // The queued error is used up, so this success shows that the descriptor was kept.
            EXPECT_EQ(AnyTransfer(h.backend, 0), 1);
            continue;
        }
        ASSERT_EQ(h.reported.size(), 1u);
        EXPECT_NE(h.reported[0].find("/dev/i2c-3 has gone away"), std::string::npos);

        // Taken after the close. An unchanged count at the end proves that none of the later
        // operations made a system call.
        const size_t callsBefore = h.kernel.Calls.size();
        for (int op = 0; op < 4; ++op) EXPECT_EQ(AnyTransfer(h.backend, op), 0);
        std::array<unsigned char, 16> id;
        id.fill(0xEE);
        EXPECT_EQ(h.backend.FetchDeviceID(0, id.data()), 0);
        EXPECT_EQ(id, (std::array<unsigned char, 16>{}));
        EXPECT_EQ(h.kernel.Calls.size(), callsBefore);
        EXPECT_EQ(h.reported.size(), 1u) << "reported once";
        EXPECT_EQ(h.backend.LastError(), h.reported[0]);
    }
}

// The real kernel interface, on nodes every Linux machine has.
TEST(I2cDevOnLinux, NoSuchNodeOrANodeThatIsNoI2cAdapterCountsAsMissing) {
    struct Case {
        const char* path;
        const char* mention;
    };
    // The first path cannot be opened at all. The second opens but does not answer the I2C
    // functionality query, so it reaches the later check.
    const Case cases[] = {
        {"/nonexistent-kelvaro/i2c-9", "/nonexistent-kelvaro/i2c-9 does not exist"},
        {"/dev/null", "/dev/null is not an I2C adapter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> reported;
        // The callback refers to the list by reference, so the list is declared first and outlives
        // the back end.
        auto backend = MakeI2cDevBackend(c.path, [&](const std::string& m) { reported.push_back(m); });
        EXPECT_EQ(backend->OpenIODriver(), 0);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_NE(reported[0].find(c.mention), std::string::npos) << reported[0];
        unsigned char dest[1] = {};
        EXPECT_EQ(backend->IORead_Noaddr(0xAA, 1, dest), 0);
    }
}

// Linux gives /dev/null the fixed device number 1:3, so the expected path is the same on each
// machine.
TEST(I2cDevOnLinux, DeviceNumberAndSysfsPathOfACharacterDevice) {
    auto system = MakeLinuxSystemCalls();
    const int fd = system->Open("/dev/null");
    ASSERT_GE(fd, 0);
    unsigned major = 0, minor = 0;
    EXPECT_EQ(system->DeviceNumber(fd, major, minor), 0);
    system->Close(fd);
    EXPECT_EQ(SysfsNamePath(major, minor), "/sys/dev/char/1:3/name");
}

}  // namespace
}  // namespace qvio32::i2cdev
