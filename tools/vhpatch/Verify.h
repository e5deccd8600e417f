// vhpatch verify: is the server folder what the updaters need?
//
// Both lists must read as the updater reads them; every listed volume must
// exist; each listed revision must name its final volume R.zip and exactly
// the numbered volumes its archive has; every archive must open across its
// volumes and every entry, and every entry of every package inside, must
// read to its end with a matching CRC-32. Entries the updater refuses
// (format/EntryName.h: unsafe names, entries that cannot stand side by side)
// are problems too, so that verify passes exactly the archives it applies,
// and so are files that the updater would take for its working copies
// (WorkingNames.h). A revision that ships release/patch/patch.ini, the
// self-patch handover switch, is a warning.
#pragma once

#include <string>
#include <vector>

namespace vhpatch {

struct VerifyReport {
    std::vector<std::string> problems; // each "file: cause"
    std::vector<std::string> warnings; // what the operator must know, not a fault of the folder
    std::vector<std::string> notes;    // remarks that do not fail the check
    std::size_t revisions = 0;         // archives checked
    std::size_t entries = 0;           // entries read (package entries included)
};

VerifyReport VerifyServerFolder(const std::string& serverFolder);

} // namespace vhpatch
