#include "settings/Revision.h"

#include "core/FatalError.h"
#include "core/Installation.h"
#include "format/Decimal.h"
#include "platform/FileSystem.h"
#include "platform/TextFile.h"
#include "settings/Config.h"
#include "settings/RecordFile.h"

namespace {

// More than any number needs; the rest of a longer first line is ignored
// as the conversion would ignore it.
constexpr std::size_t kMaxLine = 4096;

std::string RevisionPath() { return InstallFolder() + "updater.revision.txt"; }

} // namespace

std::int32_t ReadRevision()
{
    platform::CTextFile file;
    if (!file.Open(RevisionPath(), platform::CTextFile::modeReadWrite))
        FatalError(ConfigText("UpdaterRevisionTxtNotExist"), 14);
    std::string line;
    try {
        if (!file.ReadString(line, kMaxLine)) {
            line.assign(1, '0');
            file.WriteString(line);
        }
        file.Close();
    } catch (const platform::CFileException& error) {
        file.Abort();
        platform::ReportFileError(error);
        FatalError(ConfigText("UpdaterRevisionTxtNotExist"), 23);
    }
    return DecimalValue(line);
}

void WriteRevision(std::int32_t revision)
{
    // The record is never truncated in place: a process killed between the
    // truncation and the write would leave an empty record, read as 0, and
    // the next run would apply every revision again. The new number is
    // written beside it, flushed and renamed over it in one step.
    const std::string path = RevisionPath();
    platform::CTextFile file;
    // A record that could not be written where it stands is still refused.
    const bool writable = file.Open(path, platform::CTextFile::modeReadWrite);
    file.Abort();
    if (!writable)
        FatalError(ConfigText("UpdaterRevisionTxtNotExist"), 33);
    switch (ReplaceRecordFile(InstallFolder(), path, std::to_string(revision))) {
    case RecordWrite::Done:
        return;
    case RecordWrite::NotCreated:
        FatalError(ConfigText("UpdaterRevisionTxtNotExist"), 33);
    case RecordWrite::NotWritten:
        FatalError(ConfigText("UpdaterRevisionTxtNotExist"), 41);
    }
}
