#include "tools/vhpatch/SplitChoice.h"

#include "tools/vhpatch/Progress.h"
#include "tools/vhpatch/RevisionList.h"
#include "tools/vhpatch/ToolError.h"

namespace vhpatch {

namespace {

// The split signature at the start of the first volume.
constexpr std::uint64_t kSignatureSize = 4;

} // namespace

ZipSplitPlan ChooseSplit(const ZipLayout& layout, std::uint64_t volumeSize, std::uint32_t revision)
{
    if (layout.fileSize <= volumeSize || volumeSize == 0)
        return {};
    auto listable = [revision](const ZipSplitPlan& plan) {
        const std::uint32_t numbered = plan.NumberedVolumes();
        return numbered >= 2 && numbered <= kZipMaxNumberedVolumes && CanListNumberedVolumes(revision, numbered);
    };
    const std::uint64_t largestHeader = layout.LargestHeader();
    if (largestHeader >= volumeSize)
        Fail({}, "volume size " + std::to_string(volumeSize) + " is too small for the entry names");

    bool anyCount = false;
    for (std::uint32_t count = 2; count <= kZipMaxNumberedVolumes && !anyCount; ++count)
        anyCount = CanListNumberedVolumes(revision, count);
    if (!anyCount) {
        Warn("revision " + std::to_string(revision) + " cannot be listed in numbered volumes; written as one file");
        return {};
    }

    ZipSplitPlan plan = PlanZipSplit(layout, volumeSize);
    if (plan.NumberedVolumes() > kZipMaxNumberedVolumes)
        Fail({}, "volume size " + std::to_string(volumeSize) + " would need " +
                     std::to_string(plan.NumberedVolumes() + 1) + " volumes; at most " +
                     std::to_string(kZipMaxNumberedVolumes + 1) + " are possible");
    if (listable(plan))
        return plan;
    // Smaller volumes for this revision: aim at `parts` volumes and take the
    // first plan whose numbered count the lists can name.
    const std::uint64_t total = layout.fileSize + kSignatureSize;
    for (std::uint64_t parts = plan.NumberedVolumes() + 2; parts <= kZipMaxNumberedVolumes + 1; ++parts) {
        const std::uint64_t size = (total + parts - 1) / parts + largestHeader;
        if (size >= volumeSize)
            continue;
        if (size <= largestHeader + 1)
            break;
        ZipSplitPlan smaller = PlanZipSplit(layout, size);
        if (listable(smaller)) {
            Note("revision " + std::to_string(revision) + ": volumes of " + std::to_string(size) +
                 " bytes, so that the list can name them");
            return smaller;
        }
    }
    Warn("revision " + std::to_string(revision) + " cannot be listed in numbered volumes; written as one file");
    return {};
}

} // namespace vhpatch
