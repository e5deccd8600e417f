// updater.download.txt: the validator the patch server gave for each volume
// file it sent (its strong ETag, else its Last-Modified date), one line
// "NAME<TAB>VALIDATOR" each.
//
// A download that resumes a partial file sends it back as If-Range: a
// server whose file has changed since then answers with the whole new file
// instead of the rest, so the bytes of two different files are never
// joined. A validator is recorded (durably) before the first byte of the
// answer that gave it reaches the file.
//
// Threads: the update worker.
#pragma once

#include <string>

// The validator recorded for the volume file name; empty when none.
std::string RecordedValidator(const std::string& name);
// Records validator for name (an empty one removes the line). Lines of
// volume files that are no longer in the installation folder go. False
// when the record could not be written (the download then goes on without
// it: a resume sends no If-Range).
bool RecordValidator(const std::string& name, const std::string& validator);
// Drops the lines of volume files no longer in the installation folder (at
// the end of a run); the record goes when no line is left.
void ForgetGoneValidators();
// The validator of an answer's headers as If-Range takes it: a strong ETag,
// else a Last-Modified date; empty for a weak ETag without a date, or a
// value that is not a plain header text (control characters, longer than
// 256 characters).
std::string ValidatorOf(const std::string& etag, const std::string& lastModified);
