// The keys of the PMC's IPC mailbox: whether it answers, and how it answers each sub-command
// (at once, after a number of busy status reads, or never; its error bit and reply).

#include <utility>

#include "sim/scenario/keys/KeyBuilders.h"
#include "sim/devices/pmc/PmcMailbox.h"

namespace tollvane::scenario::keys {

// Declares how a scenario sets up the mailbox, with each leaf writing its value straight into the
// platform configuration through the Context. Entering a `Commands` entry points `C.command` at
// the behaviour of that sub-command, so the leaves below it rely on that hook having run first.
// What depends on two keys together waits for the closing hook, when both have been read.
Decl PmcKeys() {
  using Mode = sim::PmcCommandBehaviour::Mode;
  Decl mode = Leaf("Mode", Type::Choice, "`Done`",
                   "done at once; busy for `BusyPolls` status reads then done; never done",
                   [](Context &C, const Value &V) {
                     // The choice's index selects the mode, so this array must keep the order of
                     // `mode.choices`: `Busy` is index 1 and gives Mode::BusyPolls.
                     static constexpr Mode kModes[] = {Mode::Done, Mode::BusyPolls, Mode::NeverDone};
                     C.command->mode = kModes[V.number];
                   });
  mode.choices = {"Done", "Busy", "Never"};
  Decl command = Section(
      "", "",
      {
          std::move(mode),
          Number("BusyPolls", k32, "`0`", "only with `Mode: Busy` (refused otherwise)",
                 [](Context &C, const Value &V) { C.command->busyPolls = static_cast<uint32_t>(V.number); }),
          Bool("Error", "`false`", "the error bit once the command ends (or all along with `Never`)",
               [](Context &C, const Value &V) { C.command->error = V.flag; }),
          Number("ExtraStatusBits", k32, "`0`",
                 "further status-register bits shown as they are; bits 0 and 1 are refused (they come from "
                 "`Mode` and `Error`)",
                 [](Context &C, const Value &V) {
                   // The mask covers both reserved bits: 0x4 passes, 0x5 is refused for its bit 0.
                   if ((V.number & 0x3U) != 0)
                     V.Fail("bits 0 (busy) and 1 (error) are set by Mode and Error, not here");
                   C.command->extraStatusBits = static_cast<uint32_t>(V.number);
                 }),
          Leaf("Reply", Type::Dwords4, "`[0, 0, 0, 0]`; for `DISCOVERY` the chipset's header (see `Vek`)",
               "the reply registers",
               [](Context &C, const Value &V) {
                 C.command->reply = V.dwords;
                 // Kept apart from the value, so that a reply given as four zeros still counts as
                 // given.
                 C.command->replyGiven = true;
                 if (C.LastKey() == sim::PmcMailbox::kSubCommandDiscovery) C.discoveryReplyWhere = V.Where();
               }),
      },
      [](Context &C, const Value &) {
        C.command = &C.Platform().pmc.commands[static_cast<uint8_t>(C.LastKey())];
      },
      [](Context &C, const Value &V) {
        // Tests for the key's presence, not its value: `BusyPolls: 0` without `Mode: Busy` is
        // refused too.
        if (V.Given("BusyPolls") != nullptr && C.command->mode != sim::PmcCommandBehaviour::Mode::BusyPolls) {
          V.FailAtKey("BusyPolls", "BusyPolls applies only with Mode: Busy");
        }
      });
  return Section(
      "Pmc", "the PMC IPC mailbox",
      {Bool("Present", "`true`",
            "the mailbox answers at 0xFE000000 (`false`: nothing decodes it, every access reads all ones)",
            [](Context &C, const Value &V) { C.Platform().pmc.present = V.flag; }),
       Entries("Commands", Type::SubCommand, 0xF, "SUBCOMMAND", "mapping sub-command -> behaviour", "",
               "how the PMC answers each sub-command; one without an entry is done at once, without "
               "error",
               std::move(command))});
}

}  // namespace tollvane::scenario::keys
