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
//
// A signed folder's manifest_v2.txt must match the files it names, name
// both lists and every volume they list, and not have expired (one that
// expires within a week is a warning); manifest_v2.sig must be a
// well-formed signature and, when the public key is given, the signature
// of the manifest under that key. With the key, a folder without a
// manifest is a problem.
#pragma once

#include "platform/EcdsaP256.h"

#include <string>
#include <vector>

namespace vhpatch {

struct VerifyReport {
    std::vector<std::string> problems; // each "file: cause"
    std::vector<std::string> warnings; // what the operator must know, not a fault of the folder
    std::vector<std::string> notes;    // remarks that do not fail the check
    std::size_t revisions = 0;         // archives checked
    std::size_t entries = 0;           // entries read (package entries included)
    std::string signature;             // what was found of the signature, one line
};

// key: the operator's public key, when the signature is to be checked.
VerifyReport VerifyServerFolder(const std::string& serverFolder, const platform::P256PublicKey* key = nullptr);

} // namespace vhpatch
