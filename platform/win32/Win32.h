// The Windows headers, for the files of this folder only.
//
// <windows.h> defines macros under the very names the platform headers
// declare (MessageBox, DeleteFile, ERROR_FILE_NOT_FOUND, IDOK...). They are
// undefined here, so that platform::DeleteFile stays one function in every
// file, whatever the order of includes; the code of this folder calls the
// wide functions by their full names (DeleteFileW) and takes the codes from
// the platform headers, which give them the values Windows gives them.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <wininet.h>
#include <objbase.h>

#undef CO_E_NOTINITIALIZED
#undef CreateDirectory
#undef DISP_E_MEMBERNOTFOUND
#undef DeleteFile
#undef ERROR_ACCESS_DENIED
#undef ERROR_ALREADY_EXISTS
#undef ERROR_BROKEN_PIPE
#undef ERROR_BUSY
#undef ERROR_CANT_RESOLVE_FILENAME
#undef ERROR_DIRECTORY
#undef ERROR_DIR_NOT_EMPTY
#undef ERROR_DISK_FULL
#undef ERROR_FILENAME_EXCED_RANGE
#undef ERROR_FILE_EXISTS
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_HANDLE_EOF
#undef ERROR_HTTP_INVALID_SERVER_RESPONSE
#undef ERROR_INTERNET_CANNOT_CONNECT
#undef ERROR_INTERNET_CONNECTION_ABORTED
#undef ERROR_INTERNET_CONNECTION_RESET
#undef ERROR_INTERNET_INTERNAL_ERROR
#undef ERROR_INTERNET_INVALID_URL
#undef ERROR_INTERNET_NAME_NOT_RESOLVED
#undef ERROR_INTERNET_OPERATION_CANCELLED
#undef ERROR_INTERNET_TIMEOUT
#undef ERROR_INVALID_FUNCTION
#undef ERROR_INVALID_HANDLE
#undef ERROR_INVALID_NAME
#undef ERROR_INVALID_PARAMETER
#undef ERROR_LOCK_VIOLATION
#undef ERROR_MOD_NOT_FOUND
#undef ERROR_NOT_ENOUGH_MEMORY
#undef ERROR_NOT_READY
#undef ERROR_NOT_SAME_DEVICE
#undef ERROR_NOT_SUPPORTED
#undef ERROR_NO_MORE_FILES
#undef ERROR_PATH_NOT_FOUND
#undef ERROR_PROC_NOT_FOUND
#undef ERROR_READ_FAULT
#undef ERROR_SEEK
#undef ERROR_SHARING_VIOLATION
#undef ERROR_SUCCESS
#undef ERROR_TIMEOUT
#undef ERROR_TOO_MANY_OPEN_FILES
#undef ERROR_WRITE_FAULT
#undef ERROR_WRITE_PROTECT
#undef E_FAIL
#undef E_NOINTERFACE
#undef E_NOTIMPL
#undef E_OUTOFMEMORY
#undef E_POINTER
#undef FAILED
#undef FILE_ATTRIBUTE_ARCHIVE
#undef FILE_ATTRIBUTE_DIRECTORY
#undef FILE_ATTRIBUTE_HIDDEN
#undef FILE_ATTRIBUTE_NORMAL
#undef FILE_ATTRIBUTE_READONLY
#undef FILE_ATTRIBUTE_REPARSE_POINT
#undef FindFirstFile
#undef FindNextFile
#undef GetCurrentDirectory
#undef GetFileAttributes
#undef GetMessage
#undef GetModuleFileName
#undef GetPrivateProfileInt
#undef IDCANCEL
#undef IDNO
#undef IDOK
#undef IDYES
#undef INVALID_FILE_ATTRIBUTES
#undef LoadLibrary
#undef MB_ICONERROR
#undef MB_ICONEXCLAMATION
#undef MB_ICONINFORMATION
#undef MB_ICONQUESTION
#undef MB_ICONWARNING
#undef MB_OK
#undef MB_SETFOREGROUND
#undef MB_TOPMOST
#undef MB_YESNO
#undef MOVEFILE_REPLACE_EXISTING
#undef MessageBox
#undef MoveFile
#undef MoveFileEx
#undef PeekMessage
#undef PostMessage
#undef REGDB_E_CLASSNOTREG
#undef RemoveDirectory
#undef SUCCEEDED
#undef SW_SHOWNORMAL
#undef S_FALSE
#undef S_OK
#undef SetCurrentDirectory
#undef SetFileAttributes
#undef ShellExecute
#undef Size
#undef WM_QUIT
#undef WM_USER
#undef interface
#undef small
