/*
 * Asks the platform's directory search for the path. Only the two not-found errors count as
 * absence, and any other failure is fatal.
 */
#include "install/FileExists.h"

#include "core/FatalError.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"

bool FileExists(const std::string& path)
{
    platform::FindData data;
    platform::CFindHandle find;
    if (find.First(path, data))
        return true;
    const std::uint32_t error = platform::GetLastError();
    if (error == platform::ERROR_FILE_NOT_FOUND || error == platform::ERROR_PATH_NOT_FOUND)
        return false;
    FatalError("", 155);
}
