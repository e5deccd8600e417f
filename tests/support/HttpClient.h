// A plain HTTP/1.1 client for the tests of our loopback servers.
//
// One connection per request ("Connection: close"); the path is sent
// exactly as given (nothing is encoded), with "Host: HOST:PORT" unless the
// headers name a Host of their own. A result is nullopt when connecting,
// sending or reading fails, or when the server is silent for longer than
// the time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Header lines or form fields, in order.
using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 0;
    std::string body;
    HttpFields headers;

    // The first value of a header (name in any case); empty when missing.
    std::string Header(const std::string& name) const;
};
using HttpResult = std::optional<HttpResponse>;

class HttpClient {
public:
    // Receives the body as it arrives; returning false ends the request.
    using Receiver = std::function<bool(const char* data, std::size_t size)>;

    HttpClient(std::string host, int port);

    void SetTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    HttpResult Get(const std::string& path, const HttpFields& headers = {});
    // The body goes to receive only; the result holds the status and headers.
    HttpResult Get(const std::string& path, const HttpFields& headers, Receiver receive);
    HttpResult Get(const std::string& path, Receiver receive) { return Get(path, {}, std::move(receive)); }
    // Posts form as application/x-www-form-urlencoded.
    HttpResult Post(const std::string& path, const HttpFields& headers, const HttpFields& form);
    HttpResult Post(const std::string& path, const HttpFields& form) { return Post(path, {}, form); }
    HttpResult Put(const std::string& path, const std::string& body, const std::string& contentType);
    // Sends raw (request line, headers and body) as it is and reads one answer.
    HttpResult Exchange(const std::string& raw, Receiver receive = {});

    std::string RequestText(const std::string& method, const std::string& path, const HttpFields& headers,
                            const std::string& body = {}, const std::string& contentType = {}) const;

private:
    std::string m_host;
    int m_port;
    std::chrono::milliseconds m_timeout{10000};
};

// name=value&... with every byte but letters, digits and "-._~"
// percent-encoded.
std::string FormEncode(const HttpFields& form);

} // namespace testsupport
