// What the host answers to one request.
//
// Token and Host are checked before anything is routed or read: the first
// path segment must be the token and the Host header exactly
// 127.0.0.1:PORT (403 otherwise). A POST must come from our own page (its
// Origin, when sent, is http://127.0.0.1:PORT); methods other than GET,
// HEAD and POST get 405. Then:
//   GET TOKEN/events                    the page's event stream
//   POST TOKEN/command  c=NAME&a=ARGS   a command named in SetCommands
//   POST TOKEN/key      k=Escape|Enter  a key press
//   POST TOKEN/geometry clips=LINES     the page's clip geometry
//   POST TOKEN/answer   id=N&answer=A   the answer to a message box
//   GET TOKEN/PATH                      a file of the skin (TOKEN/ alone is the page;
//                                       else only the skin's own files, IsSkinAsset)
// Fields come from the query string and from a form body.
#pragma once

#include "skinhost/SkinHost_Impl.h"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>

namespace skinhost {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The largest request body (a form) the host reads.
inline constexpr std::size_t kMaxBodyBytes = 64u << 10;

// streamId is set when the request opened an event stream: response is
// then the stream's head (chunked, without body) and the connection
// becomes that stream.
struct Reply {
    Response response;
    std::uint64_t streamId = 0;
};

// Runs the command, key and answer sinks on the calling thread.
Reply Route(CSkinHost::Impl& impl, const Request& request);

// An empty answer with status, as every refusal is.
Response Refusal(http::status status, unsigned version);

} // namespace skinhost
