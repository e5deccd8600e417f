/*
 * Maps a parsed request to a Reply. Route checks the Host header and the token segment, then the
 * method and Origin, and hands off to OpenStream, ServeFile or Report; Report works on fields from
 * the query string and a urlencoded body. Stream ids and clip geometry change under impl.mutex,
 * while commands, keys and answers go to impl's sinks or AnswerBox. Every answer carries the
 * AddDefaultHeaders set, and every refusal has an empty body.
 */
#include "skinhost/Routes.h"

#include "skinhost/Form.h"
#include "skinhost/Geometry.h"
#include "skinhost/SkinFiles.h"
#include "skinhost/Token.h"

#include <cstdlib>
#include <string_view>

namespace skinhost {

namespace {

// Size cap passed to ReadSkinFile; a file it does not return is answered 404.
constexpr std::size_t kMaxFileBytes = 32u << 20;
constexpr std::size_t kMaxClips = 256;

std::string_view View(boost::beast::string_view text)
{
    return std::string_view(text.data(), text.size());
}

void AddDefaultHeaders(Response& response)
{
    response.set(http::field::cache_control, "no-store");
    response.set("Referrer-Policy", "no-referrer");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Content-Security-Policy", "frame-ancestors 'none'");
}

Response Text(http::status status, unsigned version, std::string body, const std::string& type)
{
    Response response{status, version};
    AddDefaultHeaders(response);
    response.set(http::field::content_type, type);
    response.body() = std::move(body);
    // Sets Content-Length from the body, 0 for a refusal.
    response.prepare_payload();
    return response;
}

Reply Refuse(const Request& request, http::status status)
{
    return Reply{Refusal(status, request.version())};
}

Reply Ok(const Request& request)
{
    return Reply{Text(http::status::ok, request.version(), "ok", "text/plain")};
}

Reply OpenStream(CSkinHost::Impl& impl, const Request& request)
{
    Response head{http::status::ok, request.version()};
    AddDefaultHeaders(head);
    head.set(http::field::content_type, "text/event-stream");
    head.set("X-Accel-Buffering", "no");
    // Chunked with no body: CEventStream writes the chunks and the end.
    head.chunked(true);
    // A HEAD gets the head with streamId 0, so only the header is written and no id is used.
    if (request.method() == http::verb::head)
        return Reply{std::move(head)};
    std::lock_guard lock(impl.mutex);
    // Checked under the lock so that no id is handed out once stopping is set.
    if (impl.stopping)
        return Refuse(request, http::status::service_unavailable);
    // Post-increment: the current id is handed out and the next one stored.
    return Reply{std::move(head), impl.nextStreamId++};
}

Reply ServeFile(CSkinHost::Impl& impl, const Request& request, const std::string& rest)
{
    // TOKEN/ alone serves impl.page.
    const std::string& rel = rest.empty() ? impl.page : rest;
    std::optional<std::string> file = ResolveSkinFile(impl.root, rel);
    // The page itself, and the skin's own files: never the installation's
    // other files that share its folder.
    if (file && rel != impl.page && !IsSkinAsset(impl.root, *file))
        file.reset();
    // A file that did not resolve, or that was filtered out above, is never read, and the request
    // gets 404.
    std::optional<std::string> data = file ? ReadSkinFile(*file, kMaxFileBytes) : std::nullopt;
    if (!data)
        return Refuse(request, http::status::not_found);
    return Reply{Text(http::status::ok, request.version(), std::move(*data), ContentTypeOf(*file))};
}

Reply Report(CSkinHost::Impl& impl, const Request& request, const std::string& rest, const FormFields& fields)
{
    if (rest == "command") {
        const std::string command = FormValue(fields, "c");
        // Only names listed in impl.commands pass.
        if (!impl.commands.count(command))
            return Refuse(request, http::status::bad_request);
        // The sink runs synchronously on a server thread. Without one, the command is still
        // accepted.
        if (impl.onCommand)
            impl.onCommand(command, FormValue(fields, "a"));
        return Ok(request);
    }
    if (rest == "key") {
        const std::string key = FormValue(fields, "k");
        if (key != "Escape" && key != "Enter")
            return Refuse(request, http::status::bad_request);
        if (impl.onKey)
            impl.onKey(key);
        return Ok(request);
    }
    if (rest == "geometry") {
        // Parsed before taking the lock, which is held only to store, flag and notify waiters on
        // impl.changed.
        auto clips = ParseGeometry(FormValue(fields, "clips"), kMaxClips);
        std::lock_guard lock(impl.mutex);
        impl.clips = std::move(clips);
        impl.geometryReported = true;
        impl.changed.notify_all();
        return Ok(request);
    }
    if (rest == "answer") {
        const std::string idText = FormValue(fields, "id");
        char* end = nullptr;
        const unsigned long long id = std::strtoull(idText.c_str(), &end, 10);
        // strtoull leaves end at the first unparsed character, so "12x" is refused. An empty id is
        // checked first because strtoull would read it as 0 with end already at '\0'.
        if (idText.empty() || *end != '\0' || !impl.AnswerBox(id, FormValue(fields, "answer")))
            return Refuse(request, http::status::bad_request);
        return Ok(request);
    }
    return Refuse(request, http::status::not_found);
}

} // namespace

Response Refusal(http::status status, unsigned version)
{
    return Text(status, version, "", "text/plain");
}

Reply Route(CSkinHost::Impl& impl, const Request& request)
{
    const std::string host = "127.0.0.1:" + std::to_string(impl.port);
    if (View(request[http::field::host]) != host)
        return Refuse(request, http::status::forbidden);
    const std::string_view target = View(request.target());
    const std::size_t query = target.find('?');
    // Decoded before splitting, so an encoded "%2F" also separates segments; '+' stays '+' in
    // paths.
    const std::string path = PercentDecode(target.substr(0, query), false);
    // Searches from 1 to skip the leading '/': "/abc/events" gives end 4, token "abc" and rest
    // "events".
    const std::size_t end = path.find('/', 1);
    if (path.size() < 2 || path[0] != '/' || end == std::string::npos ||
        !SameSecret(path.substr(1, end - 1), impl.token))
        return Refuse(request, http::status::forbidden);

    const http::verb method = request.method();
    if (method == http::verb::post) {
        // Commands come only from our own page, never from a frame or
        // another site (a sandboxed frame sends "null").
        const std::string_view origin = View(request[http::field::origin]);
        // A request without Origin passes.
        if (!origin.empty() && origin != "http://" + host)
            return Refuse(request, http::status::forbidden);
    } else if (method != http::verb::get && method != http::verb::head) {
        return Refuse(request, http::status::method_not_allowed);
    }

    const std::string rest = path.substr(end + 1);
    if (method != http::verb::post)
        return rest == "events" ? OpenStream(impl, request) : ServeFile(impl, request, rest);
    FormFields fields;
    if (query != std::string_view::npos)
        ParseForm(target.substr(query + 1), fields);
    // A prefix test, so "application/x-www-form-urlencoded; charset=UTF-8" also matches. Body
    // fields follow query fields, so FormValue finds the query's value first.
    if (View(request[http::field::content_type]).rfind("application/x-www-form-urlencoded", 0) == 0)
        ParseForm(request.body(), fields);
    return Report(impl, request, rest, fields);
}

} // namespace skinhost
