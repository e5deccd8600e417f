// Modal message boxes.
//
// A box blocks only its calling thread until it is answered. Where it
// appears: the router when one is installed (the web skin shows boxes inside
// its page); else, in console mode, the terminal; else, when a desktop is
// there, the first dialog tool found on PATH (zenity, kdialog, xmessage),
// and without one an OK box becomes a small page opened in the browser
// (xdg-open, else Chromium or Chrome; the call does not wait for it to be
// read); else the terminal. In the terminal, input typed before the box
// opened is dropped first; OK boxes return at once and Yes/No questions
// answer No when standard input is not a terminal.
//
// Every box is also written to standard error, in UTF-8, as
//     vhupdater: <title>:
//     <text>
// with the text verbatim on its own lines, whatever else shows it; and it
// is handed to the observer, when one is installed, before it is shown.
//
// Texts are bytes in the process's code page. Threads: any.
#pragma once

#include <functional>
#include <string>

namespace platform {

inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_SETFOREGROUND = 0x10000;
inline constexpr unsigned MB_TOPMOST = 0x40000;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The application's default box title.
inline constexpr const char* kAppTitle = "Varnholt Updater";

// Shows the box and returns the answer: IDOK for an OK box, IDYES or IDNO
// for MB_YESNO. An empty title means kAppTitle.
int MessageBox(const std::string& text, const std::string& title, unsigned type);

// A router shows the box itself and returns the answer, or 0 when it
// cannot show it now (then the box is shown the usual way). It is called on the
// thread that raised the box and must block that thread only. An empty
// router removes it.
using MessageBoxRouter = std::function<int(const std::string& text, const std::string& title, unsigned type)>;
void SetMessageBoxRouter(MessageBoxRouter router);

// The observer sees every box (text, title, type) before it is shown, on the
// thread that raised it; it must not raise a box itself. An empty observer
// removes it.
using MessageBoxObserver = std::function<void(const std::string& text, const std::string& title, unsigned type)>;
void SetMessageBoxObserver(MessageBoxObserver observer);

// Console mode: boxes go to the terminal even when a desktop is present.
void SetConsoleBoxes(bool on);

} // namespace platform
