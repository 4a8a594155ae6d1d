/*
 * Drives a simulated mailbox through its registers and checks the status values it shows, the
 * transactions it records and the misuse it reports. A configured behaviour per sub-command
 * decides how long a command stays busy and whether it fails. A test sets that behaviour, writes
 * the request words and then the command, and reads status and reply. The results are then taken
 * from Transactions and from the finding log the device shares with the test.
 */
#include "sim/devices/pmc/PmcMailbox.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/run/Trace.h"

namespace tollvane::sim {
namespace {

using Mode = PmcCommandBehaviour::Mode;

constexpr uint32_t kDiscoveryCommand = 0x000410A6;  // sub-command 1
// Differs from the discovery word only in bits 12 to 15, 4 here against 1 there, which is the
// sub-command the transaction reports.
constexpr uint32_t kClearCommand = 0x000440A6;      // sub-command 4

class PmcMailboxTest : public ::testing::Test {
 protected:
  // The command goes last because writing it starts the transaction, which records the request
  // words already in the buffer.
  void Send(uint32_t CommandWord, std::array<uint32_t, 4> Request = {}) {
    for (unsigned i = 0; i < 4; ++i) {
      pmc.Write(PmcMailbox::kWriteBuffer0 + 4 * i, 4, Request[i]);
    }
    pmc.Write(PmcMailbox::kCommand, 4, CommandWord);
  }
  // Reading has an effect: each status read is counted and uses up one of the configured busy
  // polls.
  std::vector<uint32_t> Poll(unsigned Reads) {
    std::vector<uint32_t> seen;
    for (unsigned i = 0; i < Reads; ++i) {
      seen.push_back(static_cast<uint32_t>(pmc.Read(PmcMailbox::kStatus, 4)));
    }
    return seen;
  }

  // Must be declared before pmc, as members are initialised in order. Tests change it after pmc is
  // built and expect the change to count, so the device has to look it up at the command and not
  // copy it at construction.
  PmcConfig config;
  FindingLog findings;
  PmcMailbox pmc{config, findings};
};

TEST_F(PmcMailboxTest, StatusSequencePerBehaviour) {
  struct Case {
    const char *name;
    PmcCommandBehaviour behaviour;
    std::vector<uint32_t> statuses;  // what successive status reads show
    const char *derived;
  };
  auto behaviour = [](Mode M, uint32_t Polls, bool Error, uint32_t Extra) {
    PmcCommandBehaviour b;
    b.mode = M;
    b.busyPolls = Polls;
    b.error = Error;
    b.extraStatusBits = Extra;
    return b;
  };
  // Bit 0 of a status is busy and bit 1 is error, so 3 is both. An error outranks a timeout in the
  // derived status. With 0xF0000003 as extra bits the low two are dropped, leaving 0xF0000001
  // while busy and 0xF0000000 after.
  const std::vector<Case> cases = {
      {"done at once", behaviour(Mode::Done, 0, false, 0), {0, 0}, "EFI_SUCCESS"},
      {"done with error", behaviour(Mode::Done, 0, true, 0), {2, 2}, "EFI_DEVICE_ERROR"},
      {"busy for three reads", behaviour(Mode::BusyPolls, 3, false, 0), {1, 1, 1, 0, 0}, "EFI_SUCCESS"},
      {"error shows once done", behaviour(Mode::BusyPolls, 2, true, 0), {1, 1, 2}, "EFI_DEVICE_ERROR"},
      {"never done", behaviour(Mode::NeverDone, 0, false, 0), {1, 1, 1, 1}, "EFI_TIMEOUT"},
      {"never done with error", behaviour(Mode::NeverDone, 0, true, 0), {3, 3}, "EFI_DEVICE_ERROR"},
      // Extra bits are reported as they are, but never stand in for busy or error.
      {"extra bits",
       behaviour(Mode::BusyPolls, 1, false, 0xF0000003),
       {0xF0000001, 0xF0000000},
       "EFI_SUCCESS"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FindingLog log;
    PmcConfig cfg;
    cfg.commands[4] = c.behaviour;
    PmcMailbox device(cfg, log);
    device.Write(PmcMailbox::kCommand, 4, kClearCommand);
    std::vector<uint32_t> seen;
    // Reads exactly as often as the case lists values, so that statusReads and lastStatus can be
    // checked against the list.
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      seen.push_back(static_cast<uint32_t>(device.Read(PmcMailbox::kStatus, 4)));
    }
    EXPECT_EQ(seen, c.statuses);
    const auto t = device.Transactions();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].statusReads, c.statuses.size());
    EXPECT_EQ(t[0].lastStatus, c.statuses.back());
    EXPECT_EQ(t[0].status, c.derived);
  }
}

TEST_F(PmcMailboxTest, TransactionRecordsCommandBuffersAndReply) {
  PmcCommandBehaviour discovery;
  discovery.reply = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  config.commands[1] = discovery;
  Send(kDiscoveryCommand, {0, 2, 0, 7});
  EXPECT_EQ(Poll(1), std::vector<uint32_t>{0});
  std::array<uint32_t, 4> reply{};
  for (unsigned i = 0; i < 4; ++i) {
    reply[i] = static_cast<uint32_t>(pmc.Read(PmcMailbox::kReadBuffer0 + 4 * i, 4));
  }
  EXPECT_EQ(reply, discovery.reply);

  // A second command without a reply read; a sub-command without an entry is done at once.
  Send(kClearCommand);
  Poll(1);

  const auto t = pmc.Transactions();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].subCommand, 1);
  EXPECT_EQ(t[0].commandWord, kDiscoveryCommand);
  EXPECT_EQ(t[0].writeBuffer, (std::array<uint32_t, 4>{0, 2, 0, 7}));
  EXPECT_TRUE(t[0].replyRead);
  EXPECT_EQ(t[1].subCommand, 4);
  EXPECT_FALSE(t[1].replyRead);
  EXPECT_EQ(t[1].status, "EFI_SUCCESS");
  EXPECT_TRUE(findings.Empty());
}

TEST_F(PmcMailboxTest, MisuseIsAFinding) {
  PmcCommandBehaviour stuck;
  stuck.mode = Mode::NeverDone;
  config.commands[1] = stuck;
  // The order of the steps matters, since the findings are compared as a sequence. The command
  // sent next never finishes, which keeps the mailbox busy for the later steps.
  pmc.Read(PmcMailbox::kReadBuffer0, 4);  // reply before any command
  Send(kDiscoveryCommand);
  pmc.Read(PmcMailbox::kReadBuffer0, 4);           // reply while busy
  Send(kClearCommand);                             // next request and command while the first is busy
  pmc.Write(PmcMailbox::kCommand, 4, 0x000410A7);  // not the crash-log command
  EXPECT_EQ(pmc.Read(0x40, 4), 0xFFFFFFFFu);       // no register there

  std::vector<std::string> kinds;
  for (const Finding &f : findings.Findings()) {
    kinds.push_back(f.kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"pmc-reply-without-command", "pmc-reply-while-busy",
                                             "pmc-write-while-busy", "pmc-write-while-busy",
                                             "pmc-unexpected-command", "pmc-unknown-register"}));
}

TEST_F(PmcMailboxTest, UnreadCommandReportsTheStatusItWouldShow) {
  PmcCommandBehaviour stuck;
  stuck.mode = Mode::NeverDone;
  config.commands[4] = stuck;
  Send(kClearCommand);
  const auto t = pmc.Transactions();
  ASSERT_EQ(t.size(), 1u);
  // With no status read, the status is derived from the configured behaviour alone: never done and
  // no error gives EFI_TIMEOUT.
  EXPECT_EQ(t[0].statusReads, 0u);
  EXPECT_EQ(t[0].status, "EFI_TIMEOUT");
}

}  // namespace
}  // namespace tollvane::sim
