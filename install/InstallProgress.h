// What the installation files need of the window: the stop request, the
// status line, the file progress and the merging flag.
//
// The main window implements it; the walker, the working-file visitors, the
// extraction and the merge only ever see this interface. Every member is
// called on the update worker and returns at once (values are posted to the
// window, never shown from this thread).
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class CMessageTarget;
}

class IInstallProgress {
public:
    virtual ~IInstallProgress() = default;

    // Where the archive extraction posts its per-block progress: the file
    // percentage and the byte count messages of the window.
    struct ExtractionMessages {
        platform::CMessageTarget* target = nullptr;
        unsigned percentMessage = 0;
        unsigned bytesMessage = 0;
    };

    // The poll point of the worker: parks while the run is suspended (the
    // cancel question is open), then reports whether a stop was requested.
    virtual bool StopRequested() = 0;
    // The stop request as it stands, without parking.
    virtual bool IsStopRequested() const = 0;

    // The status line: "text 'detail'", or text alone when detail is empty.
    virtual void SetStatus(const std::string& text, const std::string& detail = {}) = 0;
    // The progress of the current file or step.
    virtual void PostFilePercent(std::int32_t value) = 0;
    virtual void PostFilePercentOf(std::uint64_t done, std::uint64_t total) = 0;
    // mode 0: done and total are bytes; mode 1: a count of items.
    virtual void PostFileProgress(std::int32_t done, std::int32_t total, int mode) = 0;
    virtual ExtractionMessages ExtractionTarget() = 0;

    // Set while a package is being merged: the window then refuses to close.
    virtual void SetMerging(bool on) = 0;
};
