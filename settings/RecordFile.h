// The updater's small records in the installation folder (the installed
// revision, the highest accepted manifest serial) are replaced, never
// rewritten in place: a process killed in the middle of a write must leave
// the old record or the new one, never an empty or half-written one.
#pragma once

#include <string>

enum class RecordWrite {
    Done,
    NotCreated, // the copy beside the record could not be created
    NotWritten, // writing, flushing or renaming the copy failed (the box of
                // a file error was shown)
};

// Writes text to path + ".new", flushes it, renames it over path and
// flushes the folder.
RecordWrite ReplaceRecordFile(const std::string& folder, const std::string& path, const std::string& text);
