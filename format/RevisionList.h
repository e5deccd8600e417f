// The grammar of the server's two lists, revisions_v2.txt and
// prepare_revision_v2.txt, shared by the updater and the operator's tool.
//
// A list names archive volumes, one line each:
//   R.zip      the final volume of revision R (any line holding ".zip");
//   R.zA_B     the numbered volumes A to B of R (A < B; 'z', '_' and '.'
//              separate, so R.z01_z03 reads alike);
//   (empty)    nothing.
// R is the decimal value (DecimalValue) of the text before the first '.';
// a line whose R is below zero is rejected, whatever the installed revision
// (it would read as the highest unsigned revision and be recorded as -1).
// Only that leading revision is taken from a range line before its two part
// numbers are read, so a part number may hold the revision's digits
// (1.z01_10 is parts 1 to 10 of revision 1).
#pragma once

#include "format/PatchVolume.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// A list file is read only up to this size; a longer one is refused.
inline constexpr std::uint64_t kMaxListBytes = 16u << 20;
// At most this many volumes in one list, and parts in one range line.
inline constexpr std::size_t kMaxListVolumes = 100000;
inline constexpr std::int32_t kMaxRangeParts = 10000;

// Editors that save as UTF-8 may put a byte-order mark before the first
// line; read raw it would hide that line's revision (read as 0, never newer
// than an installation). Readers of a list take it off the first line.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// firstLine without a leading byte-order mark.
std::string_view WithoutByteOrderMark(std::string_view firstLine);

// Reads one line (without its line end) against the installed revision and
// appends its volumes to list. A line of a revision at or below installed is
// accepted and adds nothing. False when the line is rejected: it names no
// ".z" volume; its revision is below zero; a range line without exactly two part numbers, with A >= B, a
// negative A, or kMaxRangeParts parts or more; or a line that would take the
// list beyond kMaxListVolumes. Volumes of earlier lines stay in list.
bool ParseListLine(std::uint32_t installed, std::string_view line, VolumeList& list);
