// The file progress of a download: percentage and bytes, each as the
// window's 32-bit values.
#pragma once

#include "update/Downloader.h"
#include "update/UpdateWindow.h"

inline void PostDownloadProgress(IUpdateWindow& window, const CDownloader& downloader)
{
    const std::uint64_t position = downloader.GetPosition();
    const std::uint64_t total = downloader.GetTotal();
    window.PostFilePercentOf(static_cast<std::uint32_t>(position), static_cast<std::uint32_t>(total));
    window.PostFileProgress(static_cast<std::int32_t>(static_cast<std::uint32_t>(position)),
                            static_cast<std::int32_t>(static_cast<std::uint32_t>(total)), 0);
}
