#include "settings/AcceptedSerial.h"

#include "core/Installation.h"
#include "core/Log.h"
#include "platform/TextFile.h"
#include "settings/RecordFile.h"

#include <string>

namespace {

std::string SerialPath() { return InstallFolder() + "updater.serial.txt"; }

// Twenty digits hold every 64-bit number.
constexpr std::size_t kMaxLine = 64;

bool ReadSerial(const std::string& text, std::uint64_t& serial)
{
    if (text.empty() || text.size() > 20)
        return false;
    serial = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (serial > (UINT64_MAX - digit) / 10)
            return false;
        serial = serial * 10 + digit;
    }
    return true;
}

} // namespace

std::uint64_t ReadAcceptedSerial()
{
    platform::CTextFile file;
    if (!file.Open(SerialPath(), platform::CTextFile::modeRead))
        return 0;
    std::string line;
    try {
        if (!file.ReadString(line, kMaxLine))
            line.clear();
        file.Close();
    } catch (const platform::CFileException& error) {
        file.Abort();
        LogPrintf("updater.serial.txt: %s; read as 0", error.GetErrorMessage().c_str());
        return 0;
    }
    std::uint64_t serial = 0;
    if (!ReadSerial(line, serial)) {
        LogPrintf("updater.serial.txt holds no serial number (\"%.40s\"); read as 0", line.c_str());
        return 0;
    }
    return serial;
}

bool WriteAcceptedSerial(std::uint64_t serial)
{
    if (ReplaceRecordFile(InstallFolder(), SerialPath(), std::to_string(serial)) != RecordWrite::Done) {
        LogPrintf("updater.serial.txt: serial %llu could not be recorded", static_cast<unsigned long long>(serial));
        return false;
    }
    return true;
}
