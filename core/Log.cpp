#include "core/Log.h"

#include "core/Installation.h"
#include "platform/Kernel.h"
#include "platform/MessageBox.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

std::mutex g_logMutex;
std::size_t g_limit = 4u << 20;
std::size_t g_keep = 1u << 20;
std::string g_trimmedPath;

// Drops the oldest part of an oversized log, keeping whole lines.
void TrimOnce(const std::string& path)
{
    if (g_trimmedPath == path)
        return;
    g_trimmedPath = path;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size <= g_limit)
        return;
    std::string tail;
    {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(size - g_keep));
        tail.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto nl = tail.find('\n');
    tail.erase(0, nl == std::string::npos ? tail.size() : nl + 1);
    const std::string temp = path + ".trim";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << "(older lines dropped)\n" << tail;
        if (!out)
            return;
    }
    std::filesystem::rename(temp, path, ec);
}

} // namespace

void SetLogLimits(std::size_t limit, std::size_t keep)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_limit = limit;
    g_keep = keep < limit ? keep : limit;
    g_trimmedPath.clear();
}

void LogLine(const std::string& text)
{
    const std::string& folder = InstallFolder();
    if (folder.empty())
        return;
    const std::string path = folder + "updater.log";
    char stamp[32] = {};
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    if (platform::LocalTime(now, local))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard<std::mutex> lock(g_logMutex);
    TrimOnce(path);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << stamp << ' ' << text << '\n';
}

void LogPrintf(const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    LogLine(buffer);
}

void LogEveryBox()
{
    platform::SetMessageBoxObserver([](const std::string& text, const std::string&, unsigned) {
        std::string line = "box: ";
        bool separate = false;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string part = text.substr(start, end - start);
            if (!part.empty() && part.back() == '\r')
                part.pop_back();
            if (!part.empty()) {
                line += (separate ? " / " : "") + part;
                separate = true;
            }
            start = end + 1;
        }
        LogLine(line);
    });
}
