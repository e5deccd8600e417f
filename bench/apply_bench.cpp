// Applies a revision's split archive over an empty installation with the
// update run's own extraction, and times the bare inflate loop over the same
// entries (read and checked, nothing written). apply_bench.sh builds the
// archive with Info-ZIP and runs 7z x on the same volumes in the same run.
//
//   apply_bench FOLDER REVISION
//
// FOLDER holds REVISION.z01 ... REVISION.zip; the files are written there.
#include "bench/BenchSupport.h"
#include "core/Installation.h"
#include "format/PatchVolume.h"
#include "install/ApplyResult.h"
#include "install/InstallFiles.h"
#include "platform/MessageQueue.h"
#include "settings/Config.h"
#include "ui/UpdaterDlg.h"
#include "zip/Zip.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER REVISION\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    if (folder.back() != '/')
        folder += '/';
    SetInstallFolder(folder);
    PatchVolume volume;
    volume.isLast = true;
    volume.revision = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::string archivePath = folder + argv[2] + ".zip";

    auto start = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    {
        CZipPackage archive;
        archive.Open(archivePath, CZipPackage::modeOpenReadOnly);
        std::vector<unsigned char> buffer(65535);
        for (int i = 0; i < archive.GetCount(); ++i) {
            if (archive.IsDirectory(i) || !archive.OpenEntry(i))
                continue;
            for (std::size_t got; (got = archive.ReadEntry(buffer.data(), buffer.size())) > 0;)
                bytes += got;
            archive.CloseEntry();
        }
        archive.Close();
    }
    const double inflate = bench::Seconds(start);

    platform::CMessageQueue queue;
    bench::NullSkin skin;
    CUpdaterDlg dlg(skin, queue);
    ApplyResult result;
    start = std::chrono::steady_clock::now();
    const bool applied = ApplyPatchArchive(dlg, volume, result);
    const double apply = bench::Seconds(start) - 0.1; // the pause before the first entry
    if (!applied) {
        std::fprintf(stderr, "apply failed: code %d %s\n", ApplyFailureNumber(result.code), result.message.c_str());
        return 1;
    }
    std::printf("%.1f MB: inflate loop %.2f s, apply %.2f s, apply / inflate %.2f\n",
                static_cast<double>(bytes) / 1048576.0, inflate, apply, apply / inflate);
    return 0;
}
