#include "settings/RecordFile.h"

#include "platform/FileSystem.h"
#include "platform/TextFile.h"

RecordWrite ReplaceRecordFile(const std::string& folder, const std::string& path, const std::string& text)
{
    const std::string fresh = path + ".new";
    platform::CTextFile file;
    if (!file.Open(fresh, platform::CTextFile::modeWrite))
        return RecordWrite::NotCreated;
    try {
        file.WriteString(text);
        file.Close();
    } catch (const platform::CFileException& error) {
        file.Abort();
        platform::ReportFileError(error);
        return RecordWrite::NotWritten;
    }
    if (!platform::FlushFile(fresh) || !platform::MoveFileEx(fresh, path, platform::MOVEFILE_REPLACE_EXISTING) ||
        !platform::FlushDirectory(folder))
        return RecordWrite::NotWritten;
    return RecordWrite::Done;
}
