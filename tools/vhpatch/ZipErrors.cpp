#include "tools/vhpatch/ZipErrors.h"

#include "tools/vhpatch/ToolError.h"

#include "platform/BigFile.h"
#include "zip/ZipException.h"

#include <new>

namespace vhpatch {

std::string ZipCauseText(int cause)
{
    switch (cause) {
    case CZipException::streamEnd: return "compressed data ends early or an entry could not be moved";
    case CZipException::needDict:
    case CZipException::dataError: return "compressed data is damaged";
    case CZipException::memError: return "out of memory while (de)compressing";
    case CZipException::badZipFile: return "damaged archive (sizes, offsets or volumes do not fit)";
    case CZipException::badCrc: return "CRC-32 mismatch: the data is damaged";
    case CZipException::noCallback:
    case CZipException::nonRemovable: return "spanned archive on removable disks; not supported";
    case CZipException::tooManyVolumes: return "too many volumes";
    case CZipException::tooLongFileName: return "an entry name is too long";
    case CZipException::badPassword: return "wrong password";
    case CZipException::cdirNotFound: return "not a zip archive (no end of central directory)";
    default: return "zip error (cause " + std::to_string(cause) + ")";
    }
}

void RethrowAsToolError(const std::string& file)
{
    try {
        throw;
    } catch (const CToolError&) {
        throw;
    } catch (const CZipException& e) {
        Fail(e.m_path.empty() ? file : e.m_path, ZipCauseText(e.m_cause));
    } catch (const platform::CBigFileException& e) {
        Fail(e.FileName().empty() ? file : e.FileName(), e.ErrorText());
    } catch (const platform::CFileException& e) {
        Fail(e.m_strFileName.empty() ? file : e.m_strFileName, e.GetErrorMessage());
    } catch (const std::bad_alloc&) {
        Fail(file, "out of memory");
    } catch (const std::exception& e) {
        Fail(file, e.what());
    } catch (...) {
        Fail(file, "unexpected failure");
    }
}

} // namespace vhpatch
