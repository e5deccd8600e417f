// One nginx program of NginxServer, started in the foreground; stopped
// (and waited for) when the object goes.
#pragma once

#include <memory>
#include <string>

namespace testsupport {

class NginxProcess {
public:
    // The nginx to start; empty when there is none.
    static std::string Binary();
    // A path of the test (a file or folder of a TempDir) as nginx takes it.
    static std::string PathFor(const std::string& path);

    // Starts binary with the configuration folder's nginx.conf (nginx's
    // prefix, error log and configuration are in folder, a path of the
    // test ending in '/'). Running() is false when it could not start.
    NginxProcess(const std::string& binary, const std::string& folder);
    ~NginxProcess();
    NginxProcess(const NginxProcess&) = delete;
    NginxProcess& operator=(const NginxProcess&) = delete;

    // False once nginx has ended (or never started).
    bool Running();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace testsupport
