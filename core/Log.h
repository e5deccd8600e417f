// The support log: updater.log in the installation folder.
//
// Every run appends what it did (start, status lines, requests and answers,
// time-outs and retries, boxes, the end), one line each with the local
// time. The file is kept below a few megabytes: when it has grown past the
// limit, its oldest part is dropped at the first line written by a process.
// The path is absolute (the worker moves the current folder).
//
// Threads: any; lines are written whole. Failures to write are ignored.
#pragma once

#include <string>

#if defined(__MINGW32__)
// mingw-w64 builds with its own C99 printf (%zu, %lld), not msvcrt's.
#define VH_PRINTF_LIKE(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define VH_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define VH_PRINTF_LIKE(f, a)
#endif

void LogLine(const std::string& text);
void LogPrintf(const char* format, ...) VH_PRINTF_LIKE(1, 2);

// From now on every message box of the process is written to the log
// before it is shown, as "box: TEXT" (a fatal error's text ends with its
// code in parentheses; the lines of a text of several lines are joined
// with " / "). Only once the installation folder is known: a box before
// that goes to standard error alone.
void LogEveryBox();

// Tests only: the size above which the oldest part is dropped, and what is
// kept then.
void SetLogLimits(std::size_t limit, std::size_t keep);
