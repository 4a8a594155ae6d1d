/*
 * Emulates a command mailbox as a register device and logs each command as a transaction. A
 * command write snapshots the request buffer, picks the configured behaviour and lets a connected
 * crash log act at once; later status and reply reads are answered from the newest transaction.
 * Busy time is counted in status reads, not in elapsed time, so a host that never polls never sees
 * a counted command finish. Misuse by the host adds a finding, but the access is still carried
 * out.
 */
#include "sim/devices/pmc/PmcMailbox.h"
#include "sim/run/RunResult.h"

#include <cstdio>
#include <string>

#include "sim/run/Trace.h"

namespace tollvane::sim {

namespace {

// Has static storage because BehaviourOf returns a reference to it for sub-commands the platform
// does not configure.
const PmcCommandBehaviour kDoneAtOnce{};

// Sub-command names as the PMC's crash-log command knows them.
constexpr std::pair<uint8_t, const char *> kSubCommands[] = {
    {1, "DISCOVERY"}, {2, "DISABLE"}, {4, "CLEAR"}, {5, "ON_ALL_RESET"}, {6, "REARM"}};

}  // namespace

std::optional<std::string> PmcSubCommandName(uint8_t SubCommand) {
  for (const auto &[value, name] : kSubCommands) {
    if (value == SubCommand) return std::string(name);
  }
  return std::nullopt;
}

const PmcCommandBehaviour &PmcMailbox::BehaviourOf(uint8_t SubCommand) const {
  auto it = config_.commands.find(SubCommand);
  return it == config_.commands.end() ? kDoneAtOnce : it->second;
}

// Only the newest command counts; an earlier one that was still busy no longer affects the
// registers.
bool PmcMailbox::Busy() const { return !transactions_.empty() && BusyOf(transactions_.back()); }

bool PmcMailbox::BusyOf(const Active &a) {
  switch (a.behaviour.mode) {
    case PmcCommandBehaviour::Mode::Done:
      return false;
    case PmcCommandBehaviour::Mode::BusyPolls:
      // With busyPolls 2, the first two status reads show busy and the third shows the command
      // ended.
      return a.record.statusReads < a.behaviour.busyPolls;
    case PmcCommandBehaviour::Mode::NeverDone:
      return true;
  }
  return false;
}

uint32_t PmcMailbox::Status() const { return transactions_.empty() ? 0 : StatusOf(transactions_.back()); }

uint32_t PmcMailbox::StatusOf(const Active &a) {
  const PmcCommandBehaviour &b = a.behaviour;
  const bool busy = BusyOf(a);
  // Busy and error are masked out of the extra bits, so these two come only from the mode and the
  // error flag.
  uint32_t status = b.extraStatusBits & ~(kStatusBusy | kStatusError);
  if (busy) {
    status |= kStatusBusy;
  }
  // The error bit shows once the command has ended, or all along for one that never ends.
  if (b.error && (!busy || b.mode == PmcCommandBehaviour::Mode::NeverDone)) {
    status |= kStatusError;
  }
  return status;
}

void PmcMailbox::ActOnCrashLog(uint8_t SubCommand, PmcCommandBehaviour &Behaviour) {
  // Runs before the early return below, so even a discovery that fails or never ends has the
  // header in its reply.
  if (SubCommand == kSubCommandDiscovery && !Behaviour.ReplyGiven()) {
    const uint64_t header = crashLog_->DiscoveryHeader();
    // Low DWORD first: header 0x0000000200000001 gives replies 1, 2, 0, 0.
    Behaviour.reply = {static_cast<uint32_t>(header), static_cast<uint32_t>(header >> 32), 0, 0};
  }
  if (Behaviour.mode == PmcCommandBehaviour::Mode::NeverDone || Behaviour.error) {
    return;
  }
  if (SubCommand == kSubCommandClear) {
    crashLog_->Clear();
  } else if (SubCommand == kSubCommandReArm) {
    crashLog_->ReArm();
  }
}

uint64_t PmcMailbox::Read(uint64_t Offset, unsigned Bytes) {
  if (Bytes != 4) {
    findings_.Add("pmc-access-width", "64-bit read of PMC offset " + Hex(Offset));
  }
  if (Offset == kStatus) {
    // Taken before the read is counted, since counting first would shorten the busy phase by one
    // poll.
    const uint32_t status = Status();
    if (!transactions_.empty()) {
      Active &a = transactions_.back();
      ++a.record.statusReads;
      a.record.lastStatus = status;
      a.statusRead = true;
    }
    return status;
  }
  // Accepts only DWORD-aligned offsets 0x90 to 0x9C; 0x98 is index 2. Others are reported as
  // unknown registers.
  if (Offset >= kReadBuffer0 && Offset < kReadBuffer0 + 16 && (Offset & 3) == 0) {
    const unsigned index = static_cast<unsigned>((Offset - kReadBuffer0) / 4);
    if (transactions_.empty()) {
      findings_.Add("pmc-reply-without-command", "RBUF" + std::to_string(index) + " read before any command");
      return 0;
    }
    Active &a = transactions_.back();
    if (Busy()) {
      findings_.Add("pmc-reply-while-busy",
                    "RBUF" + std::to_string(index) + " read while the command is busy");
    }
    // A reply read during busy still returns the reply and is marked as read.
    a.record.replyRead = true;
    return a.behaviour.reply[index];
  }
  if (Offset >= kWriteBuffer0 && Offset < kWriteBuffer0 + 16 && (Offset & 3) == 0) {
    return writeBuffer_[(Offset - kWriteBuffer0) / 4];
  }
  findings_.Add("pmc-unknown-register", "read of PMC offset " + Hex(Offset));
  return Bytes == 4 ? 0xFFFFFFFFULL : ~0ULL;
}

void PmcMailbox::Write(uint64_t Offset, unsigned Bytes, uint64_t Value) {
  if (Bytes != 4) {
    findings_.Add("pmc-access-width", "64-bit write of PMC offset " + Hex(Offset));
  }
  const uint32_t value = static_cast<uint32_t>(Value);
  if (Offset >= kWriteBuffer0 && Offset < kWriteBuffer0 + 16 && (Offset & 3) == 0) {
    if (Busy()) {
      findings_.Add("pmc-write-while-busy", "WBUF written while the previous command is busy");
    }
    writeBuffer_[(Offset - kWriteBuffer0) / 4] = value;
    return;
  }
  if (Offset == kCommand) {
    if (Busy()) {
      findings_.Add("pmc-write-while-busy", "command written while the previous command is busy");
    }
    const uint32_t code = value & kCommandCodeMask;
    const uint32_t size = (value >> kSizeShift) & kSizeMask;
    // A well-formed clear is 0x440A6: code 0xA6, sub-command 4 in bits 15:12, size 4 in bits
    // 23:16, and bits 11:8 zero. Any other shape is reported, yet still starts a transaction.
    if (code != kCrashLogCommand || size != 4 || (value & 0xF00) != 0) {
      findings_.Add("pmc-unexpected-command", "command word " + Hex(value));
    }
    Active a;
    a.record.subCommand = static_cast<uint8_t>((value >> kSubCommandShift) & kSubCommandMask);
    a.record.commandWord = value;
    a.record.writeBuffer = writeBuffer_;
    // A copy, so the reply that ActOnCrashLog may fill in stays with this command and the platform
    // configuration is unchanged.
    a.behaviour = BehaviourOf(a.record.subCommand);
    if (crashLog_ != nullptr) {
      ActOnCrashLog(a.record.subCommand, a.behaviour);
    }
    // Must follow ActOnCrashLog, or the record would miss a discovery reply built from the header.
    a.record.reply = a.behaviour.reply;
    transactions_.push_back(a);
    return;
  }
  findings_.Add("pmc-unknown-register", "write of " + Hex(Value) + " to PMC offset " + Hex(Offset));
}

std::vector<PmcTransaction> PmcMailbox::Transactions() const {
  std::vector<PmcTransaction> out;
  for (size_t i = 0; i < transactions_.size(); ++i) {
    PmcTransaction t = transactions_[i].record;
    // What the host could tell from the last status it read; without a read, the status the
    // register held from the command on.
    const uint32_t status = transactions_[i].statusRead ? t.lastStatus : StatusOf(transactions_[i]);
    t.lastStatus = status;
    // Error is tested before busy, so a command that never ends but shows the error bit is a
    // device error, not a timeout.
    t.status = (status & kStatusError)  ? "EFI_DEVICE_ERROR"
               : (status & kStatusBusy) ? "EFI_TIMEOUT"
                                        : "EFI_SUCCESS";
    out.push_back(t);
  }
  return out;
}

}  // namespace tollvane::sim
