// Downloads one volume with the update run's own driver (CUpdaterDlg::
// DownloadVolume: 8192-byte chunks, progress posted per chunk) and prints
// the throughput. download_bench.sh runs it beside curl on the same file.
// Given the volume's size and SHA-256, the driver checks it as a signed
// server's volume is checked (hashed as it arrives).
//
//   download_bench HOST PORT OBJECT-FOLDER VOLUME-NAME OUTPUT-FOLDER [SIZE SHA256]
#include "bench/BenchSupport.h"
#include "core/Installation.h"
#include "format/Manifest.h"
#include "platform/Http.h"
#include "platform/MessageQueue.h"
#include "ui/UpdaterDlg.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

int main(int argc, char** argv)
{
    Manifest manifest;
    if (argc == 8) {
        ManifestFile file;
        file.name = argv[4];
        file.size = std::strtoull(argv[6], nullptr, 10);
        if (!ReadDigestHex(argv[7], file.sha256)) {
            std::fprintf(stderr, "%s: not a SHA-256 in hex\n", argv[7]);
            return 2;
        }
        manifest.files.push_back(file);
    } else if (argc != 6) {
        std::fprintf(stderr, "usage: %s HOST PORT OBJECT-FOLDER VOLUME-NAME OUTPUT-FOLDER [SIZE SHA256]\n", argv[0]);
        return 2;
    }
    std::string folder = argv[5];
    if (folder.back() != '/')
        folder += '/';
    SetInstallFolder(folder);
    PatchVolume volume;
    const std::string name = argv[4];
    volume.isLast = name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
    volume.revision = static_cast<std::uint32_t>(std::strtoul(name.c_str(), nullptr, 10));
    VolumeList list{volume};
    std::filesystem::remove(folder + name);

    platform::CMessageQueue queue;
    bench::NullSkin skin;
    CUpdaterDlg dlg(skin, queue);
    // The window side handles the progress messages as the real one does,
    // until the quit message.
    std::thread window([&] {
        platform::MSG msg;
        while (queue.GetMessage(msg))
            dlg.OnMessage(msg.message, msg.wParam, msg.lParam);
    });

    platform::CInternetSession session;
    dlg.Engine().m_server.m_connection = session.GetHttpConnection(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])), false);
    for (int option : {2, 5, 6})
        dlg.Engine().m_server.m_connection->SetOption(option, 5000);
    dlg.Engine().m_server.m_objectPath = argv[3];
    dlg.Engine().m_plan.m_totalUnits = 1;
    if (!manifest.files.empty())
        dlg.Engine().m_downloads.CheckAgainst(&manifest);

    const auto start = std::chrono::steady_clock::now();
    DownloadResult r;
    while ((r = dlg.DownloadVolume(list, 0)) == DownloadResult::TimedOut) {
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    queue.PostQuitMessage(0);
    window.join();
    if (r == DownloadResult::Failed) {
        std::fprintf(stderr, "download failed\n");
        return 1;
    }
    const auto bytes = std::filesystem::file_size(folder + name);
    std::printf("%.1f\n", static_cast<double>(bytes) / seconds / 1e6);
    return 0;
}
