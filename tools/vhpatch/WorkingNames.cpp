#include "tools/vhpatch/WorkingNames.h"

#include "format/WorkingName.h"
#include "platform/CodePage.h"

namespace vhpatch {

namespace {

// In the order in which the updater's start looks for them.
const WorkingName kWorkingNames[] = {
    {kCopyingSuffix, "deletes it at its next start, taking it for an unfinished copy"},
    {kBackupSuffix, "takes it for the backup of a replaced file and, right after the revision, renames it to "
                  ".arrange and deletes it"},
    {kArrangeSuffix, "deletes it right after the revision, taking it for a released backup"},
    {kSourceSuffix, "deletes it right after the revision and at every start, taking it for a package source"},
};

} // namespace

const WorkingName* WorkingNameOf(std::string_view relativePath)
{
    std::string_view name;
    for (std::size_t from = 0; from <= relativePath.size();) {
        std::size_t end = platform::FindAnyOfMb(relativePath, "/\\", from);
        if (end == std::string_view::npos)
            end = relativePath.size();
        name = relativePath.substr(from, end - from);
        // The walk passes over anything named ".svn", and all beneath it.
        if (name.size() == 4 && platform::EqualNoCaseMb(name, ".svn"))
            return nullptr;
        from = end + 1;
    }
    for (const WorkingName& working : kWorkingNames)
        if (HasWorkingSuffix(name, working.text))
            return &working;
    return nullptr;
}

} // namespace vhpatch
