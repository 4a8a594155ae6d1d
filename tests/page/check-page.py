#!/usr/bin/env python3
"""Judges what headless Chromium rendered of a `run --html` page (probe.html's report).

Usage: check-page.py CASE REPORT.json. Prints every failed check; exits 1 when any failed.
"""
import json
import sys

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def within(inner, outer, slack=1.0):
    return inner["x"] >= outer["x"] - slack and inner["x"] + inner["w"] <= outer["x"] + outer["w"] + slack


def common(page):
    expect(page["scripts"] == 0, "the page runs no script")
    expect(page["handlers"] == 0, "no element carries an event handler")
    expect(page["resources"] == 0, f"the page loads nothing ({page['resources']} resources)")
    for heading in ("Summary", "Modelled time by category", "Memory maps", "Timeline", "Published records",
                    "Log", "Findings"):
        expect(f"\n{heading}\n" in page["text"], f"the section '{heading}' is shown")


def map_of(page, map_id):
    for m in page["maps"]:
        if m["id"] == map_id:
            return m
    failures.append(f"no memory map {map_id}")
    return {"blocks": [], "heading": ""}


PLANTED = ("discovery", "record", "watcher", "descriptors")


def lanes(page):
    """Every map draws what was planted on its first lane, above the driver's reads, copies and writes."""
    for m in page["maps"]:
        planted = {round(b["y"]) for b in m["blocks"] if b["kind"] in PLANTED}
        expect(len(planted) == 1, f"{m['id']}: the planted blocks share one lane: {sorted(planted)}")
        order = [round(min((b["y"] for b in m["blocks"] if b["kind"] == k), default=-1))
                 for k in ("record", "read", "copy", "write")]
        present = [y for y in order if y >= 0]
        expect(present == sorted(set(present)), f"{m['id']}: lanes run planted, read, copied, written: {order}")


def marks(page):
    """A tick per log message, on a row of its own below every span."""
    expect(page["logRows"] > 0 and len(page["marks"]) == page["logRows"],
           f"{len(page['marks'])} log ticks for {page['logRows']} log lines")
    lowest = max((s["y"] + s["h"] for s in page["spans"]), default=0)
    expect(all(m["y"] >= lowest for m in page["marks"]), "the log ticks lie below every span")


def check_default(page):
    text = page["text"]
    common(page)
    lanes(page)
    marks(page)
    expect("EFI_SUCCESS" in text, "the status is shown")
    for sub in ("ON_ALL_RESET", "DISCOVERY", "CLEAR", "REARM"):
        expect(f"PMC {sub}" in text, f"the timeline lists the PMC command {sub}")
    expect("CpuCrashLogCollectDataFromTrelmSRAM - start" in text, "the log is shown")
    expect("INFO" in text, "log levels are shown")
    expect("\nConsole: " in text and "bytes of log at 115200 baud take" in text, "the console's cost is shown")
    # Socket 0: two records planted in its window, each copied where it lies.
    socket0 = map_of(page, "map-socket-0")
    records = [b for b in socket0["blocks"] if b["kind"] == "record"]
    copies = [b for b in socket0["blocks"] if b["kind"] == "copy"]
    expect(len(records) == 2 and len(copies) == 2, f"socket 0 shows 2 records and 2 copies: {socket0['blocks']}")
    for copy in copies:
        expect(copy["w"] > 3, f"copy {copy['label']} is drawn wide enough to see")
        expect(any(within(copy, r) and abs(copy["x"] - r["x"]) < 1.0 for r in records),
               f"copy {copy['label']} lies under the record it copies")
        expect(copy["y"] > records[0]["y"] if records else False, "copies are drawn on a lane below the records")
    # The driver's reads of neighbouring registers make one block: the discovery entries with the
    # first record's first DWORD, the second record's first DWORD, the watcher capability's entries.
    reads = sorted(b["label"] for b in socket0["blocks"] if b["kind"] == "read")
    expect(reads == ["read 0x20 bytes at 0x3000", "read 0x24 bytes at 0x1000", "read 0x4 bytes at 0x1120"],
           f"socket 0's reads, merged: {reads}")
    watcher = [b for b in socket0["blocks"] if b["kind"] == "watcher"]
    expect(len(watcher) == 1 and watcher[0]["w"] >= 2, "socket 0's watcher block is drawn")
    expect(any(b["kind"] == "write" and within(b, watcher[0], 2.0) for b in socket0["blocks"]) if watcher else False,
           "the driver's writes to the watcher block are drawn over it")
    expect(len({r["fill"] for r in records + copies + watcher}) == 3, "records, copies and the watcher differ in colour")
    expect("0xC0000000" in map_of(page, "map-socket-0")["heading"] + text, "socket 0's BAR placement is shown")
    socket1 = map_of(page, "map-socket-1")
    expect(sum(b["kind"] == "record" for b in socket1["blocks"]) == 1, "socket 1 shows its one record")
    ssram = map_of(page, "map-ssram")
    expect(sum(b["kind"] == "descriptors" for b in ssram["blocks"]) == 1, "the SSRAM map shows the descriptor table")
    expect(sum(b["kind"] == "copy" for b in ssram["blocks"]) == 2, "the SSRAM map shows both copies")
    # The timeline in time order: every copy before the chipset's clear, publication drawn.
    spans = page["spans"]
    clear = [s for s in spans if "PMC CLEAR" in s["label"]]
    copies = [s for s in spans if s["category"] == "copy"]
    expect(len(clear) == 1 and len(copies) == 5, f"one PMC CLEAR and five copies on the timeline")
    if clear:
        expect(all(c["x"] + c["w"] <= clear[0]["x"] + 1.0 for c in copies), "every copy is drawn before the clear")
    expect(sum(s["category"] == "publication" for s in spans) == 2, "both publications are on the timeline")
    expect(max((c["w"] for c in copies), default=0) > 100, "the longest copy takes a visible part of the timeline")


def check_timeout(page):
    common(page)
    marks(page)
    text = page["text"]
    expect("EFI_TIMEOUT" in text, "the mailbox's time-out is shown")
    rows = [line for line in text.split("\n") if line.startswith("mailbox waits")]
    expect(len(rows) == 1 and "0.000 ns" not in rows[0], f"the waits are priced: {rows}")
    mailbox = [s for s in page["spans"] if s["category"] == "mailbox"]
    expect(any(s["w"] > 400 for s in mailbox), "a never-finishing command fills most of the timeline")


def check_hostile(page):
    common(page)
    text = page["text"]
    expect("<script>document.body.innerHTML='INJECTED'</script>" in text, "a script in the description is text")
    expect("<b>bold</b>" in text, "markup in the description is text")
    expect("& 'quoted'" in text, "ampersands and quotes are shown as written")
    expect("x&amp;<i>name.yaml" in text, "markup in the file name is text")
    expect("pwned" not in page["title"], "the title is the page's own")
    expect("No serial console: the " in text, "a board without a serial console pays nothing for the log")
    for element in ("b", "i", "img", "script"):
        expect(element not in page["elements"], f"no <{element}> element was made from the input")


cases = {"default": check_default, "pmc-timeout": check_timeout, "hostile": check_hostile}
try:
    with open(sys.argv[2]) as report:
        page = json.load(report)
except (OSError, ValueError) as error:
    print(f"  the browser's report cannot be read: {error}")
    sys.exit(1)
cases[sys.argv[1]](page)
for failure in failures:
    print(f"  not shown: {failure}")
sys.exit(1 if failures else 0)
