/*
 * Builds one self-contained HTML page from a finished run and the platform it ran on. PageHtml
 * derives a Timeline once and hands it to the memory maps, the timeline drawing and the span
 * table, so these agree on times and accesses. The maps collect Block values, first what the
 * platform planted and then the driver's accesses, and pass the same list to MapSvg and
 * BlockTable. The helpers return HTML fragments and change neither the run nor the platform. Text
 * that comes from the run or the scenario goes through HtmlEscape before it reaches the markup.
 */
#include "sim/scenario/page/Page.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "sim/scenario/output/Report.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/scenario/output/TimeReport.h"
#include "sim/scenario/page/Timeline.h"

namespace tollvane::scenario {

namespace {

using sim::Hex;

/// Bytes of a published record the hex view shows; the rest is summed up in a line.
constexpr size_t kHexViewBytes = 4096;
// Widths and heights are in SVG pixels. With the label room and a 10 pixel right margin taken off,
// both drawings have 800 pixels to plot in.
constexpr int kMapWidth = 960;
constexpr int kMapLabel = 150;  ///< room on the left for a lane's name
constexpr int kLaneHeight = 22;
constexpr int kTimelineWidth = 960;
constexpr int kTrackHeight = 20;

// Short name for HtmlEscape, which is defined after this unnamed namespace and must stay visible
// through Page.h.
std::string Esc(const std::string &Text) { return HtmlEscape(Text); }

// Format must hold exactly one conversion for a double, since Value is passed to snprintf as it
// is.
std::string Number(double Value, const char *Format = "%.1f") {
  char text[32];
  std::snprintf(text, sizeof text, Format, Value);
  return text;
}

constexpr const char *kStyle = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #1b1b1b; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; margin: 0.5em 0; } td, th { border: 1px solid #ddd; padding: 2px 8px; text-align: left; vertical-align: top; }
th { background: #f3f3f3; } td.num { text-align: right; font-variant-numeric: tabular-nums; }
pre, .mono { font-family: ui-monospace, monospace; font-size: 12px; }
pre { background: #f7f7f7; padding: 0.5em; overflow-x: auto; }
.bar { display: inline-block; height: 10px; background: #4a7bd0; }
.status-ok { color: #176b1c; font-weight: bold; } .status-bad { color: #a11; font-weight: bold; }
svg text { font: 11px system-ui, sans-serif; }
.level-ERROR { color: #a11; } .level-WARN { color: #8a5a00; }
)";

/// Colours of the memory map's blocks and the timeline's categories.
std::string Colour(const std::string &Kind) {
  // Built on the first call and kept for later ones. The keys must match the block kinds and span
  // categories letter for letter; an unlisted one is drawn in the grey below.
  static const std::map<std::string, std::string> colours = {
      {"discovery", "#7aa6e8"},   {"record", "#e8a33d"},     {"watcher", "#9c6ade"},
      {"descriptors", "#7aa6e8"}, {"read", "#4caf50"},       {"copy", "#d9534f"},
      {"write", "#6d4c41"},       {"start-up", "#9e9e9e"},   {"configuration", "#5c8fd6"},
      {"mailbox", "#26a69a"},     {"clear", "#ef6c00"},      {"re-arm", "#8e24aa"},
      {"publication", "#2e7d32"}, {"allocation", "#c0ca33"}, {"boot service", "#bdbdbd"},
      {"processor", "#78909c"},   {"other", "#616161"}};
  const auto it = colours.find(Kind);
  return it == colours.end() ? "#888888" : it->second;
}

/// One block of a memory map: Size bytes at Offset in a lane.
struct Block {
  // Must equal one of the row titles in MapSvg, which finds the row by comparing this text.
  std::string lane;
  uint64_t offset = 0;
  uint64_t size = 0;
  // Picks the colour and doubles as a CSS class on the rectangle.
  std::string kind;
  // Shown as the rectangle's tooltip and in the last column of the table.
  std::string label;
};

/// Merges the blocks of one lane and kind that touch or overlap (reads of neighbouring registers).
std::vector<Block> Merged(std::vector<Block> Blocks) {
  // Sorting by lane, kind and offset puts candidates for a merge next to each other, so the loop
  // needs to compare a block with the last output block only. The sort is stable, so blocks with
  // equal keys keep the order they were recorded in.
  std::stable_sort(Blocks.begin(), Blocks.end(), [](const Block &A, const Block &B) {
    return std::tie(A.lane, A.kind, A.offset) < std::tie(B.lane, B.kind, B.offset);
  });
  std::vector<Block> out;
  for (Block &b : Blocks) {
    // Copies stay apart: two records copied one after the other are two copies.
    if (!out.empty() && b.kind != "copy" && out.back().lane == b.lane && out.back().kind == b.kind &&
        b.offset <= out.back().offset + out.back().size) {
      Block &last = out.back();
      // The max keeps a block that lies inside the previous one from shrinking it. Reads of 4
      // bytes at 0x10 and 4 at 0x14 touch, as 0x14 <= 0x10 + 4, and become one read of 8 bytes at
      // 0x10.
      last.size = std::max(last.offset + last.size, b.offset + b.size) - last.offset;
      last.label = b.kind + " " + Hex(last.size) + " bytes at " + Hex(last.offset);
      continue;
    }
    // Blocks was taken by value, so moving out of it leaves the caller's list as it was.
    out.push_back(std::move(b));
  }
  return out;
}

/// A window of WindowSize bytes as an SVG map, one lane per kind of block, scaled to the part
/// that holds anything.
std::string MapSvg(const std::string &Title, uint64_t WindowSize, const std::vector<Block> &Blocks) {
  // Row titles, top to bottom. AddAccesses, SocketMap and SsramMap write the same strings into
  // Block::lane, so a title has to be changed in those places too.
  const std::vector<std::string> lanes = {"planted", "read by the driver", "copied by the driver",
                                          "written by the driver"};
  // The part of the window from the first block to the last, on 0x100 boundaries.
  uint64_t first = Blocks.empty() ? 0 : UINT64_MAX;
  uint64_t last = 0x100;
  for (const Block &b : Blocks) {
    first = std::min(first, b.offset);
    last = std::max(last, b.offset + b.size);
  }
  first &= ~uint64_t{0xFF};
  // Rounds the end up to 0x100 but not past the window, then keeps at least 0x100 bytes in view.
  // Blocks covering 0x1234 to 0x1250 give a view from 0x1200 to 0x1300, and an empty list gives 0
  // to 0x100. The extent can therefore not be zero, which the division in x relies on.
  last = std::max(first + 0x100, std::min<uint64_t>(WindowSize, (last + 0xFF) & ~uint64_t{0xFF}));
  const uint64_t extent = last - first;
  const int plot = kMapWidth - kMapLabel - 10;
  const int height = static_cast<int>(lanes.size()) * kLaneHeight + 30;
  // Maps a window offset to a horizontal pixel. Offsets outside the view are pinned to its edges,
  // so a block that runs past the window ends at the plot's border. With 0x100 bytes in view, an
  // offset 0x80 past the start lands at 150 + 128 * 800 / 256 = 550.
  const auto x = [&](uint64_t Offset) {
    const uint64_t at = std::clamp(Offset, first, last) - first;
    return kMapLabel + static_cast<double>(at) * plot / static_cast<double>(extent);
  };
  std::ostringstream svg;
  svg << "<svg class=\"memory-map\" role=\"img\" width=\"" << kMapWidth << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << kMapWidth << ' ' << height << "\" xmlns=\"http://www.w3.org/2000/svg\">";
  svg << "<title>" << Esc(Title) << "</title>";
  for (size_t i = 0; i < lanes.size(); ++i) {
    const int y = static_cast<int>(i) * kLaneHeight;
    svg << "<text x=\"0\" y=\"" << y + 15 << "\">" << Esc(lanes[i]) << "</text>";
    svg << "<rect x=\"" << kMapLabel << "\" y=\"" << y + 2 << "\" width=\"" << plot << "\" height=\""
        << kLaneHeight - 4 << "\" fill=\"#f4f4f4\" stroke=\"#ddd\"/>";
  }
  // Rectangles in one lane are painted in list order, so where two overlap the later block covers
  // the earlier one.
  for (const Block &b : Blocks) {
    const auto lane = std::find(lanes.begin(), lanes.end(), b.lane) - lanes.begin();
    const int y = static_cast<int>(lane) * kLaneHeight;
    const double left = x(b.offset);
    // Keeps small accesses visible: 4 bytes in a view of 0x1000 would be under one pixel wide and
    // are drawn with 2.
    const double width = std::max(2.0, x(b.offset + b.size) - left);
    svg << "<rect class=\"block " << Esc(b.kind) << "\" x=\"" << Number(left) << "\" y=\"" << y + 3
        << "\" width=\"" << Number(width) << "\" height=\"" << kLaneHeight - 6 << "\" fill=\""
        << Colour(b.kind) << "\"><title>" << Esc(b.label) << "</title></rect>";
  }
  const int axis = static_cast<int>(lanes.size()) * kLaneHeight + 14;
  for (int i = 0; i <= 4; ++i) {
    // Five ticks at the quarters of the view. Multiplying before dividing keeps the last tick
    // exactly on the end, even when the extent is not a multiple of 4.
    const uint64_t offset = first + extent * i / 4;
    const double at = x(offset);
    // The last tick sits at pixel 950; its label is held back to 900 so that the text stays inside
    // the drawing.
    svg << "<line x1=\"" << Number(at) << "\" y1=\"" << axis - 12 << "\" x2=\"" << Number(at) << "\" y2=\""
        << axis - 8 << "\" stroke=\"#999\"/><text x=\"" << Number(std::min(at, kMapWidth - 60.0)) << "\" y=\""
        << axis + 4 << "\">" << Hex(offset) << "</text>";
  }
  svg << "</svg>";
  return svg.str();
}

// Gives the exact numbers behind a map. Offsets and sizes are printed as stored, without the
// pinning and minimum width that MapSvg applies.
std::string BlockTable(const std::vector<Block> &Blocks) {
  std::ostringstream out;
  out << "<table class=\"map-table\"><tr><th>lane</th><th>offset</th><th>bytes</th><th>what</th></tr>";
  for (const Block &b : Blocks) {
    out << "<tr><td>" << Esc(b.lane) << "</td><td class=\"mono\">" << Hex(b.offset)
        << "</td><td class=\"num\">" << Hex(b.size) << "</td><td>" << Esc(b.label) << "</td></tr>";
  }
  out << "</table>";
  return out.str();
}

/// The driver's accesses in Window as map blocks.
void AddAccesses(const Timeline &T, const std::string &Window, std::vector<Block> &Blocks) {
  for (const WindowAccess &a : T.windowAccesses) {
    // The names compared here are the ones SocketMap and SsramMap pass in, such as "socket 0" or
    // "chipset SSRAM"; they must match what the timeline recorded.
    if (a.window != Window) continue;
    // Kinds other than "copy" and "read" share the written lane, but the block keeps its own kind
    // and so its own colour.
    const std::string lane = a.kind == "copy"   ? "copied by the driver"
                             : a.kind == "read" ? "read by the driver"
                                                : "written by the driver";
    Blocks.push_back(
        {lane, a.offset, a.bytes, a.kind, a.kind + " " + Hex(a.bytes) + " bytes at " + Hex(a.offset)});
  }
}

// Lists where the driver put the window's base address and when, in the order the timeline holds
// them. A base of 0 is reported as the window being removed.
std::string Placements(const Timeline &T, const std::string &Window) {
  std::string out;
  for (const WindowPlacement &p : T.placements) {
    if (p.window != Window) continue;
    out += (out.empty() ? "" : ", ") + (p.base == 0 ? std::string("removed") : Hex(p.base)) + " at " +
           DurationText(p.ps);
  }
  return out.empty() ? "none" : out;
}

std::string SocketMap(const Timeline &T, uint8_t Socket, const sim::TrelmConfig &Trelm,
                      const sim::PlatformConfig &Platform) {
  const std::string window = "socket " + std::to_string(Socket);
  std::vector<Block> blocks;
  for (const auto &[offset, bytes] : Trelm.window) {
    // watcherBlock is optional, so it is tested before it is dereferenced. A piece that is both
    // watcher block and discovery entry is labelled as the watcher block, because that test comes
    // first below.
    const bool watcher = Trelm.watcherBlock && offset == *Trelm.watcherBlock;
    const bool entry = std::find(Trelm.crashLogEntries.begin(), Trelm.crashLogEntries.end(), offset) !=
                       Trelm.crashLogEntries.end();
    const std::string what = watcher ? "watcher block"
                             : entry ? "crash-log discovery entry"
                                     : "discovery entry";
    blocks.push_back({"planted", offset, bytes.size(), watcher ? "watcher" : "discovery",
                      what + " at " + Hex(offset) + " (" + Hex(bytes.size()) + " bytes)"});
  }
  // A watcher block with no bytes of its own in the window map is still shown, with a fixed size
  // of 16 bytes. The lookup prevents drawing it twice when the loop above has already added it.
  if (Trelm.watcherBlock && Trelm.window.find(*Trelm.watcherBlock) == Trelm.window.end()) {
    blocks.push_back(
        {"planted", *Trelm.watcherBlock, 16, "watcher", "watcher block at " + Hex(*Trelm.watcherBlock)});
  }
  for (const auto &r : Trelm.records) {
    blocks.push_back({"planted", r.offset, r.bytes.size(), "record",
                      "record of entry " + std::to_string(r.entry) + " at " + Hex(r.offset) + " (" +
                          Hex(r.bytes.size()) + " bytes" + (r.dumpComplete ? "" : ", dump not complete") +
                          ")"});
  }
  std::vector<Block> accesses;
  AddAccesses(T, window, accesses);
  // Only the driver's accesses are merged. Planted blocks stay separate so that each record and
  // entry keeps its own label.
  for (Block &b : Merged(accesses)) blocks.push_back(std::move(b));
  std::ostringstream out;
  // The at call throws std::out_of_range if the interconnect data has no entry for this socket, so
  // the platform has to describe each socket that gets a map.
  const auto &planned = Platform.ferrin.sockets.at(Socket);
  // Socket is a uint8_t, which a stream would print as a character; int{Socket} makes it a number.
  out << "<section class=\"map\" id=\"map-socket-" << int{Socket} << "\"><h3>Socket " << int{Socket}
      << " window</h3><p>Window of " << Hex(Trelm.windowSize) << " bytes behind BAR" << int{Trelm.windowBar}
      << "; the interconnect data places it at " << Hex(planned.trelmBarBase)
      << "; the driver placed it: " << Esc(Placements(T, window)) << ".</p>";
  out << MapSvg(window + " window", Trelm.windowSize, blocks) << BlockTable(blocks) << "</section>";
  return out.str();
}

std::string SsramMap(const Timeline &T, const sim::VekConfig &Vek) {
  std::vector<Block> blocks;
  const uint32_t table = Vek.DescriptorTableOffset();
  // A header of 0 leaves the descriptor table out of the map, while the regions below are drawn
  // from the descriptors either way.
  if (Vek.header != 0) {
    // One 4-byte word, then 4 bytes per descriptor: three descriptors make a table of 16 bytes.
    const uint64_t size = 4 + 4 * static_cast<uint64_t>(Vek.descriptors.size());
    blocks.push_back({"planted", table, size, "descriptors",
                      "descriptor table at " + Hex(table) + " (" + std::to_string(Vek.numOfRegions) +
                          (Vek.numOfRegions == 1 ? " region)" : " regions)")});
  }
  for (size_t i = 0; i < Vek.descriptors.size(); ++i) {
    const uint32_t d = Vek.descriptors[i];
    // The low 16 bits of a descriptor are the region's offset in bytes and the high 16 bits its
    // size in 4-byte units. A value of 0x00401000 is a region at 0x1000 of 0x40 * 4 = 0x100 bytes.
    const uint64_t offset = d & 0xFFFF;
    const uint64_t size = static_cast<uint64_t>(d >> 16) * 4;
    // Records are keyed by region index, so a region without a key is still drawn but labelled
    // empty.
    const bool planted = Vek.records.count(static_cast<uint32_t>(i)) != 0;
    blocks.push_back({"planted", offset, size, "record",
                      "region " + std::to_string(i) + " at " + Hex(offset) + " (" + Hex(size) + " bytes" +
                          (planted ? ", record planted" : ", empty") + ")"});
  }
  std::vector<Block> accesses;
  AddAccesses(T, "chipset SSRAM", accesses);
  for (Block &b : Merged(accesses)) blocks.push_back(std::move(b));
  std::ostringstream out;
  out << "<section class=\"map\" id=\"map-ssram\"><h3>Chipset SSRAM</h3><p>SSRAM of " << Hex(Vek.windowSize)
      << " bytes behind BAR0; discovery header " << Hex(Vek.header)
      << "; the driver placed it: " << Esc(Placements(T, "chipset SSRAM")) << ".</p>";
  out << MapSvg("chipset SSRAM", Vek.windowSize, blocks) << BlockTable(blocks) << "</section>";
  return out.str();
}

std::string TimelineSvg(const Timeline &T) {
  // At least 1, because x and the axis scale by it and a run may have taken no modelled time.
  const uint64_t end = std::max<uint64_t>(T.endPs, 1);
  std::vector<std::string> rows = T.tracks;
  // The log row is added to a copy of the tracks and must stay last: logRow below is computed from
  // the row count.
  rows.push_back("log");
  const int plot = kTimelineWidth - kMapLabel - 10;
  const int height = static_cast<int>(rows.size()) * kTrackHeight + 30;
  // Times after the end are pinned to the right edge, so nothing is drawn outside the plot.
  const auto x = [&](uint64_t Ps) { return kMapLabel + static_cast<double>(std::min(Ps, end)) * plot / end; };
  std::ostringstream svg;
  svg << "<svg class=\"timeline\" role=\"img\" width=\"" << kTimelineWidth << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << kTimelineWidth << ' ' << height << "\" xmlns=\"http://www.w3.org/2000/svg\">";
  svg << "<title>timeline in modelled time</title>";
  for (size_t i = 0; i < rows.size(); ++i) {
    const int y = static_cast<int>(i) * kTrackHeight;
    svg << "<text x=\"0\" y=\"" << y + 14 << "\">" << Esc(rows[i]) << "</text><rect x=\"" << kMapLabel
        << "\" y=\"" << y + 2 << "\" width=\"" << plot << "\" height=\"" << kTrackHeight - 4
        << "\" fill=\"#f7f7f7\"/>";
  }
  for (const TimelineSpan &s : T.spans) {
    // The row is found by track name, so the timeline's track list has to contain the track of
    // each span.
    const auto row = std::find(rows.begin(), rows.end(), s.track) - rows.begin();
    const double left = x(s.startPs);
    // A span too short to see still gets one pixel. The tooltip gives its real duration.
    const double width = std::max(1.0, x(s.endPs) - left);
    svg << "<rect class=\"span " << Esc(s.category) << "\" x=\"" << Number(left, "%.2f") << "\" y=\""
        << row * kTrackHeight + 3 << "\" width=\"" << Number(width, "%.2f") << "\" height=\""
        << kTrackHeight - 6 << "\" fill=\"" << Colour(s.category) << "\"><title>" << Esc(s.name) << " ("
        << Esc(s.track) << "): " << DurationText(s.endPs - s.startPs) << " from " << DurationText(s.startPs)
        << (s.detail.empty() ? "" : "; " + Esc(s.detail)) << "</title></rect>";
  }
  const int logRow = static_cast<int>(rows.size() - 1) * kTrackHeight;
  for (const TimelineMark &m : T.marks) {
    const double at = x(m.ps);
    svg << "<line x1=\"" << Number(at, "%.2f") << "\" y1=\"" << logRow + 3 << "\" x2=\"" << Number(at, "%.2f")
        << "\" y2=\"" << logRow + kTrackHeight - 3 << "\" stroke=\"#555\"><title>" << Esc(m.name) << " at "
        << DurationText(m.ps) << "</title></line>";
  }
  const int axis = static_cast<int>(rows.size()) * kTrackHeight + 14;
  for (int i = 0; i <= 4; ++i) {
    const uint64_t ps = end * i / 4;
    // The label for the end time would start at pixel 950; it is held at 890 to leave room for its
    // text.
    svg << "<text x=\"" << Number(std::min(x(ps), kTimelineWidth - 70.0)) << "\" y=\"" << axis << "\">"
        << DurationText(ps) << "</text>";
  }
  svg << "</svg>";
  return svg.str();
}

// Lists the spans in the same order as the drawing, with the access counts that the drawing does
// not show.
std::string SpanTable(const Timeline &T) {
  std::ostringstream out;
  out << "<table "
         "class=\"spans\"><tr><th>start</th><th>duration</th><th>track</th><th>what</th><th>accesses</th>"
         "<th>detail</th></tr>";
  for (const TimelineSpan &s : T.spans) {
    out << "<tr class=\"" << Esc(s.category) << "\"><td class=\"num\">" << DurationText(s.startPs)
        << "</td><td class=\"num\">" << DurationText(s.endPs - s.startPs) << "</td><td>" << Esc(s.track)
        << "</td><td>" << Esc(s.name) << "</td><td class=\"num\">" << s.accesses << "</td><td>"
        << Esc(s.detail) << "</td></tr>";
  }
  out << "</table>";
  return out.str();
}

std::string TimeTable(const sim::TimeBreakdown &Time) {
  std::ostringstream out;
  // Used only as the divisor, with 1 standing in for 0. The total row further down prints
  // Time.Modelled() itself, so an empty run still shows zero.
  const uint64_t total = std::max<uint64_t>(Time.Modelled(), 1);
  out << "<table class=\"time\"><tr><th>category</th><th>time</th><th>share</th><th></th></tr>";
  for (const TimeShare &s : TimeShares(Time)) {
    const double percent = 100.0 * static_cast<double>(s.picoseconds) / static_cast<double>(total);
    // The label is a string literal from TimeShares, so it is written without escaping. The bar
    // takes 3 pixels per percent: a share of 50% is 150 pixels wide.
    out << "<tr><td>" << s.label << "</td><td class=\"num\">" << DurationText(s.picoseconds)
        << "</td><td class=\"num\">" << Number(percent)
        << "%</td><td><span class=\"bar\" style=\"width:" << Number(percent * 3) << "px\"></span></td></tr>";
  }
  out << "<tr><th>modelled time</th><th class=\"num\">" << DurationText(Time.Modelled())
      << "</th><th></th><th></th></tr>";
  out << "</table><p class=\"console\">";
  if (Time.consoleBaud == 0) {
    out << "No serial console: the " << Time.consoleBytes << " bytes of log cost nothing.";
  } else {
    out << "Console: " << Time.consoleBytes << " bytes of log at " << Time.consoleBaud << " baud take "
        << DurationText(Time.console) << " on top of the modelled time.";
  }
  out << "</p>";
  return out.str();
}

std::string HexView(const std::vector<uint8_t> &Bytes) {
  std::string out;
  // The cap of 4096 bytes gives at most 256 rows per record; the remainder is counted in the last
  // line.
  const size_t shown = std::min(Bytes.size(), kHexViewBytes);
  // A row takes 9 characters for the offset and 3 for each of 16 bytes, 57 in all, so the
  // appending through n stays well inside the buffer.
  char line[128];
  for (size_t at = 0; at < shown; at += 16) {
    int n = std::snprintf(line, sizeof line, "%08zx ", at);
    std::string ascii;
    // Runs over 16 columns even on a short last row and fills the missing ones with blanks, which
    // keeps the text column aligned. With 20 bytes, the second row has 4 values and 12 blanks.
    for (size_t i = at; i < at + 16; ++i) {
      if (i < shown) {
        n += std::snprintf(line + n, sizeof line - n, " %02x", Bytes[i]);
        ascii += Bytes[i] >= 0x20 && Bytes[i] < 0x7F ? static_cast<char>(Bytes[i]) : '.';
      } else {
        n += std::snprintf(line + n, sizeof line - n, "   ");
      }
    }
    // The text column can contain '<' or '&' from the record, so it is escaped; the hex part
    // cannot.
    out += std::string(line) + "  " + Esc(ascii) + "\n";
  }
  if (shown < Bytes.size()) {
    out += "... " + std::to_string(Bytes.size() - shown) + " more bytes not shown\n";
  }
  return out;
}

std::string Records(const sim::RunResult &Run) {
  std::ostringstream out;
  bool any = false;
  for (const auto &region : Run.recordRegions) {
    for (const auto &e : region.entries) {
      // An entry without a buffer address has nothing published and is skipped. If that holds for
      // all of them, the closing sentence replaces the list.
      if (e.bufferAddress == 0) continue;
      any = true;
      out << "<details class=\"record\"><summary>" << Esc(region.name) << " entry " << e.index << ": "
          << e.bufferSize << " bytes at " << Hex(e.bufferAddress)
          << (e.record.empty() ? "" : ", " + Esc(e.record)) << "</summary><p class=\"mono\">SHA-256 "
          << Esc(e.sha256) << "</p><pre class=\"hex\">" << HexView(e.bytes) << "</pre></details>";
    }
  }
  if (!any) out << "<p>No record is published.</p>";
  return out.str();
}

std::string Log(const sim::RunResult &Run) {
  std::ostringstream out;
  out << "<table class=\"log\"><tr><th>time</th><th>level</th><th>message</th></tr>";
  for (const auto &line : Run.log) {
    // A copy, because the run is const and trailing line breaks are stripped for the table cell.
    std::string text = line.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The level also forms the row's CSS class, and kStyle colours level-ERROR and level-WARN.
    const std::string level = LevelName(line.level);
    out << "<tr class=\"level-" << Esc(level) << "\"><td class=\"num\">" << DurationText(line.picoseconds)
        << "</td><td>" << Esc(level) << "</td><td class=\"mono\">" << Esc(text) << "</td></tr>";
  }
  out << "</table>";
  return out.str();
}

std::string Summary(const sim::RunResult &Run, const sim::PlatformConfig &Platform,
                    const std::string &Source) {
  std::ostringstream out;
  const bool ok = Run.status == 0;
  out << "<table class=\"summary\"><tr><th>scenario</th><td>"
      << Esc(Source.empty() ? "the embedded default" : Source) << "</td></tr><tr><th>description</th><td>"
      << Esc(Platform.description) << "</td></tr><tr><th>status</th><td class=\""
      << (ok ? "status-ok" : "status-bad") << "\">" << Esc(StatusText(Run.status)) << "</td></tr>";
  out << "<tr><th>PMC commands</th><td>";
  if (Run.pmc.empty()) out << "none";
  for (const auto &t : Run.pmc) {
    // A subcommand without a known name is shown by its number.
    const auto name = PmcSubCommandName(t.subCommand);
    out << Esc(name ? *name : std::to_string(t.subCommand)) << ": " << Esc(t.status) << ", " << t.statusReads
        << (t.statusReads == 1 ? " status read" : " status reads") << "<br>";
  }
  out << "</td></tr><tr><th>findings</th><td>" << Run.findings.size()
      << "</td></tr><tr><th>modelled time</th><td>" << DurationText(Run.time.Modelled()) << " ("
      << Run.tscTicks << " TSC ticks)</td></tr></table>";
  // Reuses the text summaries of the report. The pre element keeps their line breaks, and they are
  // joined before escaping so the whole text is covered.
  out << "<pre class=\"summary-text\">"
      << Esc(TrelmSummary(Run) + VekSummary(Run) + RecordRegionSummary(Run) + BertSummary(Run)) << "</pre>";
  return out.str();
}

std::string Findings(const sim::RunResult &Run) {
  if (Run.findings.empty()) return "<p>No findings.</p>";
  std::ostringstream out;
  out << "<table class=\"findings\"><tr><th>kind</th><th>detail</th></tr>";
  for (const auto &f : Run.findings) {
    out << "<tr><td>" << Esc(f.kind) << "</td><td>" << Esc(f.detail) << "</td></tr>";
  }
  out << "</table>";
  return out.str();
}

// Takes its colours from Colour, so the legend cannot drift from the maps. Descriptors are not
// listed; they share the discovery colour.
std::string Legend() {
  std::ostringstream out;
  out << "<p class=\"legend\">";
  for (const char *kind : {"discovery", "record", "watcher", "read", "copy", "write"}) {
    out << "<span class=\"bar\" style=\"width:12px;background:" << Colour(kind) << "\"></span> " << kind
        << " &nbsp; ";
  }
  out << "</p>";
  return out.str();
}

}  // namespace

// Makes text fit for element content and for quoted attribute values, which is why both kinds of
// quote are replaced. Each input character is handled once, so the '&' of an entity written here
// is not escaped again; text that is already escaped would be, so callers pass it raw.
std::string HtmlEscape(const std::string &Text) {
  std::string out;
  out.reserve(Text.size());
  for (const char c : Text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Control characters other than line break and tab become visible text, so an escape byte
        // prints as \x1B. The cast matters where char is signed: UTF-8 bytes from 0x80 up would be
        // negative there and be taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
          char code[8];
          std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += code;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string PageHtml(const sim::RunResult &Run, const sim::PlatformConfig &Platform,
                     const std::string &Source) {
  const Timeline timeline = BuildTimeline(Run, Platform);
  std::ostringstream out;
  // The policy blocks scripts and outside resources. Inline styles must stay allowed, since the
  // page uses a style element and style attributes for the bars.
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
         "'unsafe-inline'\">"
         "<title>Tollvane run: "
      << Esc(Source.empty() ? "the embedded default" : Source) << "</title><style>" << kStyle
      << "</style></head><body>\n";
  out << "<h1>Tollvane run</h1>\n<h2 id=\"summary\">Summary</h2>" << Summary(Run, Platform, Source) << '\n';
  out << "<h2 id=\"time\">Modelled time by category</h2>" << TimeTable(Run.time) << '\n';
  out << "<h2 id=\"memory\">Memory maps</h2>" << Legend();
  // Sockets whose function is not present get no map, and the same goes for the chipset below.
  for (const auto &[socket, trelm] : Platform.trelm) {
    if (trelm.present) out << SocketMap(timeline, socket, trelm, Platform) << '\n';
  }
  if (Platform.vek.present) out << SsramMap(timeline, Platform.vek) << '\n';
  out << "<h2 id=\"timeline\">Timeline</h2><p>Modelled time, " << DurationText(timeline.endPs)
      << " in all; the last row marks each log message.</p>" << TimelineSvg(timeline) << SpanTable(timeline)
      << '\n';
  out << "<h2 id=\"records\">Published records</h2>" << Records(Run) << '\n';
  out << "<h2 id=\"log\">Log</h2>" << Log(Run) << '\n';
  out << "<h2 id=\"findings\">Findings</h2>" << Findings(Run) << '\n';
  out << "</body></html>\n";
  return out.str();
}

}  // namespace tollvane::scenario
