// Names the updater takes for its own working copies.
//
// The updater builds every file it writes beside its target and keeps the
// file it replaces until the revision is in place; after each revision and
// at each start it settles the working copies it finds anywhere in the
// installation. It knows them by the file's own name (never a folder's)
// holding ".copying", ".backup", ".arrange" or ".source" anywhere, compared
// without regard to case and stepping over whole characters of the code
// page; its walk never enters a file or folder named ".svn". A game file so
// named is taken for a working copy and deleted or renamed once its revision
// is recorded, so `vhpatch build` refuses to deliver one and `vhpatch
// verify` reports one.
#pragma once

#include <string_view>

namespace vhpatch {

struct WorkingName {
    const char* text; // ".copying", ".backup", ".arrange" or ".source"
    const char* fate; // what the updater does with such a file, for messages
};

// The working-copy text that the installation file at relativePath ('/' or
// '\' separated) holds in its name, as the updater finds it; nullptr when
// the updater leaves the file alone.
const WorkingName* WorkingNameOf(std::string_view relativePath);

} // namespace vhpatch
