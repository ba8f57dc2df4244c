// The hint a failed exchange gives while a meter is brought up: which
// failures call for one, and that each names the line as it is set.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "devhost/link/bring_up_hint.h"
#include "devhost/link/event_loop.h"
#include "devhost/link/modbus_link.h"
#include "tests/support/temp_work_dir.h"

namespace {

using devhost::ExchangeOutcome;
using devhost::HintKind;

// The outcome alone does not settle the hint. With Exception the code decides: 11 counts as a
// silent meter, 2 as an illegal address, and 3 gives no hint. With LinkDown the errno decides:
// EACCES gives a hint while EPERM gives none, though both are refusals to open.
TEST(BringUpHint, EachFailureANewcomerMeetsHasItsKindAndNoOtherHasOne) {
    const struct {
        const char* name;
        ExchangeOutcome outcome;
        // The Modbus exception code, nonzero only in the rows whose outcome is Exception.
        int exception;
        // The errno left by a failed open. It stays 0 where no open failed, so a LinkDown with 0,
        // such as a refused TCP connection, must give no hint.
        int open_errno;
        std::optional<HintKind> kind;
    } cases[] = {
        {"a silent meter", ExchangeOutcome::Timeout, 0, 0, HintKind::NoAnswer},
        {"a gateway whose meter is silent", ExchangeOutcome::Exception, 11, 0, HintKind::NoAnswer},
        {"a bad checksum", ExchangeOutcome::BadCrc, 0, 0, HintKind::BadFrame},
        {"a reply of the wrong shape", ExchangeOutcome::BadReply, 0, 0, HintKind::BadFrame},
        {"exception 02", ExchangeOutcome::Exception, 2, 0, HintKind::IllegalAddress},
        {"a refused value", ExchangeOutcome::Exception, 3, 0, std::nullopt},
        {"a line the user may not open", ExchangeOutcome::LinkDown, 0, EACCES,
         HintKind::PermissionDenied},
        {"a device the unit's policy does not allow", ExchangeOutcome::LinkDown, 0, EPERM,
         std::nullopt},
        {"no such device", ExchangeOutcome::LinkDown, 0, ENOENT, HintKind::DeviceMissing},
        {"an adapter unplugged while open", ExchangeOutcome::LinkDown, 0, ENXIO,
         HintKind::DeviceMissing},
        {"a gateway that refuses the connection", ExchangeOutcome::LinkDown, 0, 0, std::nullopt},
        {"the plug-in raised", ExchangeOutcome::Device, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // An empty optional equals only another empty one, so a std::nullopt row fails as soon as
        // its failure is given a hint of any kind.
        EXPECT_EQ(devhost::hint_kind(c.outcome, c.exception, c.open_errno), c.kind) << c.name;
    }
}

// Leaves `kind` at its default, so the tests that use this count on that default being a serial
// line. Rate and parity show up in the expected texts: 19200 and 'E' read as "19200 8E1".
devhost::LinkSettings serial(const std::string& port, int slave, int baud, char parity) {
    devhost::LinkSettings s;
    s.port = port;
    s.slave = slave;
    s.baud = baud;
    s.parity = parity;
    return s;
}

// The port follows the kind, 502 for Tcp and 4001 for any other, and the expected texts repeat it.
// No rate or parity is set here: on these links the hint sends the reader to the gateway's or
// converter's own settings.
devhost::LinkSettings network(devhost::LinkSettings::Kind kind, int slave) {
    devhost::LinkSettings s;
    s.kind = kind;
    s.host = "192.168.1.20";
    s.tcp_port = kind == devhost::LinkSettings::Kind::Tcp ? 502 : 4001;
    s.slave = slave;
    return s;
}

TEST(BringUpHint, TellsTheLineAsItIsSetAndWhatToLookAt) {
    using Kind = devhost::LinkSettings::Kind;
    // Each text is matched whole, so a change of wording in a hint has to be made here too.
    // DeviceMissing has two serial rows because the advice depends on the path: a /dev/ttyUSB name
    // is told to switch to the by-id path, and a by-id name is told to look for itself in that
    // directory.
    const struct {
        HintKind kind;
        devhost::LinkSettings line;
        const char* text;
    } cases[] = {
        {HintKind::NoAnswer, serial("/dev/ttyUSB0", 3, 9600, 'N'),
         "no answer from address 3 at 9600 8N1: check the address, the rate, the parity and "
         "that A and B are not swapped (docs/bring-up.md)"},
        {HintKind::NoAnswer, network(Kind::Tcp, 5),
         "no answer from unit 5 through the gateway 192.168.1.20:502: check the address, the "
         "gateway's rate and parity, and that A and B on its line are not swapped "
         "(docs/bring-up.md)"},
        {HintKind::BadFrame, serial("/dev/ttyUSB0", 1, 19200, 'E'),
         "garbled replies from address 1 at 19200 8E1: check the rate and the parity against "
         "the meter's, then the 120 ohm terminations at both ends of the line and the signal "
         "ground (docs/bring-up.md)"},
        {HintKind::BadFrame, network(Kind::RtuTcp, 2),
         "garbled replies from address 2 through the converter 192.168.1.20:4001: check the "
         "converter's rate and parity against the meter's, then the 120 ohm terminations at "
         "both ends of the line and the signal ground (docs/bring-up.md)"},
        {HintKind::IllegalAddress, serial("/dev/ttyUSB0", 7, 9600, 'N'),
         "address 7 at 9600 8N1 refused a register as an illegal data address (exception 02): "
         "the meter at that address may not be of the device's type, or its register map "
         "differs; check the address and the meter's model (docs/bring-up.md)"},
        {HintKind::PermissionDenied, serial("/dev/ttyUSB0", 1, 9600, 'N'),
         "/dev/ttyUSB0: permission denied: add the user devhost runs as to the line's group "
         "(sudo usermod -aG dialout USER), then log in again or restart the service "
         "(docs/bring-up.md)"},
        {HintKind::DeviceMissing, serial("/dev/ttyUSB1", 1, 9600, 'N'),
         "/dev/ttyUSB1 does not exist: check that the adapter is plugged in, and name it by its "
         "/dev/serial/by-id/ path, which stays the same when adapters come and go "
         "(docs/bring-up.md)"},
        {HintKind::DeviceMissing, serial("/dev/serial/by-id/usb-FTDI_A1-if00-port0", 1, 9600, 'N'),
         "/dev/serial/by-id/usb-FTDI_A1-if00-port0 does not exist: check that the adapter is "
         "plugged in and that ls /dev/serial/by-id/ lists it by this name (docs/bring-up.md)"},
    };
    for (const auto& c : cases) {
        // The kind's name narrows a failure down but does not single out the row, since NoAnswer,
        // BadFrame and DeviceMissing have two rows each; the compared texts tell those apart.
        EXPECT_EQ(devhost::hint_text(c.kind, c.line), c.text) << devhost::hint_kind_name(c.kind);
    }
}

// The line's own open() tells a missing adapter, every attempt: the retry
// within the backoff as much as the first.
TEST(BringUpHint, ALineThatCannotBeOpenedSaysWhy) {
    TempWorkDir work;
    // Nothing creates ttyUSB9 in the fresh directory, so the open fails the same way whatever
    // adapters the machine has. The link is built outside the loop so that the second attempt
    // meets the state the first one left; a new link each time would only repeat a first attempt.
    devhost::ModbusLink link(serial((work.path() / "ttyUSB9").string(), 1, 9600, 'N'));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const devhost::ExchangeResult r = devhost::run_blocking(link.read_registers(1, 0, 2));
        ASSERT_FALSE(r.ok);
        // A retry that reported LinkDown but lost the errno would pass 0 here and get no hint, as
        // the refused connection does in the first table.
        EXPECT_EQ(devhost::hint_kind(r.outcome, r.exception, r.open_errno), HintKind::DeviceMissing)
            << "attempt " << attempt << ": " << r.error;
    }
}

}  // namespace
