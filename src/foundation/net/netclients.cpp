// The program's only Beast/Asio unit outside the FTP engine: name resolution,
// HTTP GET/POST and WHOIS, each one coroutine on a private event loop.

// ThreadSanitizer does not model the fences of Asio's handler dispatch; the
// scheduler's own locks already order that memory, so GCC's notice about
// them is no finding here.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include "net/httpclient.h"
#include "wexa_text.h"
#include "net/isp.h"

#include "gCommon.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/context/fixedsize_stack.hpp>
#include <boost/system/system_error.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

namespace WEXA::NET {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Requested explicitly: the coroutine library's Linux default is 128 KiB.
constexpr std::size_t kCoroutineStack = 1024 * 1024;
constexpr const char* kUserAgent = "Boost.Beast/300";
// Interim replies passed over before the final one.
constexpr std::size_t kMaxInterimReplies = 16;

// Runs one coroutine to its end on a private loop on the calling thread. An
// exception inside the coroutine leaves through the completion handler, so
// run() rethrows it to the caller instead of it being swallowed.
template <class Body> void run_blocking(Body&& body) {
    asio::io_context ioc;
    auto strand = asio::make_strand(ioc);
    asio::spawn(
        strand, std::allocator_arg, boost::context::fixedsize_stack(kCoroutineStack),
        [&body](auto yield) { body(yield); },
        [](std::exception_ptr e) {
            if (e) {
                std::rethrow_exception(e);
            }
        });
    ioc.run();
}

// Refuses a request whose host, target or cookie could split the request
// line or a header field; the caller then sees an empty reply.
bool refuse_unsafe(const char* who, const std::string& host, const std::string& target,
                   const std::string& cookie, error_code& ec) {
    const char* what = nullptr;
    if (has_control_byte(host)) {
        what = "host";
    } else if (has_control_byte(target)) {
        what = "target";
    } else if (has_control_byte(cookie)) {
        what = "cookie";
    }
    if (what == nullptr) {
        return false;
    }
    ec = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
    gCommon::vSavelog(wxString::Format("[%s]request refused: control byte in the %s", who, what));
    return true;
}

// One HTTP/1.1 exchange, sending `cookie` (8-bit). GET (body == nullptr)
// prints resolution, connection and send failures and gives the reply's
// cookie back in `received`; POST does neither.
std::string http_exchange(const std::string& host, const std::string& service,
                          const std::string& target, const std::string* body,
                          const HttpLimits& limits, error_code& ec, const std::string& cookie,
                          wxString* received = nullptr) {
    ec = {};
    std::string result;
    const bool is_get = body == nullptr;
    const char* const who = is_get ? "http_get" : "http_post";
    if (refuse_unsafe(who, host, target, cookie, ec)) {
        return result;
    }
    auto report = [is_get](const error_code& e) {
        if (is_get) {
            // One write per line, so concurrent failures do not interleave.
            std::cout << (e.message() + "\n") << std::flush;
        }
    };
    // Read failures are not printed; a reply that outgrew the buffer is the
    // one a peer made so on purpose, and the trace says so.
    auto refused = [who, &limits](const error_code& e) {
        if (e == http::error::buffer_overflow) {
            gCommon::vSavelog(
                wxString::Format("[%s]reply refused: a header, chunk line or trailer beyond %zu "
                                 "bytes",
                                 who, std::max(limits.buffer_limit, limits.header_limit)));
        }
    };

    run_blocking([&](auto yield) {
        tcp::resolver resolver(yield.get_executor());
        const tcp::resolver::results_type endpoints =
            resolver.async_resolve(host, service, yield[ec]);
        if (ec) {
            report(ec);
            return;
        }
        beast::tcp_stream stream(yield.get_executor());
        stream.expires_after(limits.connect);
        stream.async_connect(endpoints, yield[ec]);
        if (ec) {
            report(ec);
            return;
        }

        std::string host_field = host;
        if (is_get && !endpoints.empty()) {
            const asio::ip::address first = endpoints.begin()->endpoint().address();
            if (!first.is_v4() && host.find(first.to_string()) != std::string::npos) {
                host_field = "[" + host + "]";
            }
        }
        http::request<http::string_body> req{is_get ? http::verb::get : http::verb::post, target,
                                             11};
        req.set(http::field::host, host_field);
        req.set(http::field::user_agent, kUserAgent);
        if (!is_get) {
            req.set(http::field::content_type, "application/x-www-form-urlencoded");
        }
        if (!cookie.empty()) {
            req.set(http::field::cookie, cookie);
        }
        if (!is_get) {
            req.body() = *body;
            req.content_length(body->size());
        }

        stream.expires_after(limits.send);
        http::async_write(stream, req, yield[ec]);
        if (ec) {
            report(ec);
            return;
        }

        stream.expires_after(limits.read);
        // The buffer holds what the parser has not taken yet: the header, a
        // chunk line with its extensions, the trailer. Its maximum fails the
        // read as soon as one of them outgrows it, where the parser's own
        // limits cover only the header and the chunk data.
        beast::flat_buffer buffer(std::max(limits.buffer_limit, limits.header_limit));
        std::optional<http::response_parser<http::string_body>> parser;
        // Interim replies (100, 103, ...) come before the final one and are
        // passed over; a 101 would switch to another protocol.
        for (std::size_t interim = 0;; ++interim) {
            parser.emplace();
            parser->header_limit(static_cast<std::uint32_t>(limits.header_limit));
            parser->body_limit(limits.body_limit);
            http::async_read_header(stream, buffer, *parser, yield[ec]);
            if (ec) {
                refused(ec);
                return;
            }
            const unsigned status = parser->get().result_int();
            if (status / 100 != 1) {
                break;
            }
            if (status == 101) {
                ec = http::error::bad_status;
                gCommon::vSavelog(
                    wxString::Format("[%s]reply refused: 101 Switching Protocols", who));
                return;
            }
            if (interim == kMaxInterimReplies) {
                ec = http::error::header_limit;
                gCommon::vSavelog(wxString::Format(
                    "[%s]reply refused: more than %zu interim replies", who, kMaxInterimReplies));
                return;
            }
        }
        // The cookie comes from the header fields alone: the trailer's
        // fields join the same list once the body has been read.
        std::optional<std::string> latest;
        if (is_get) {
            for (const auto& f : parser->get()) {
                if (!beast::iequals(f.name_string(), "Set-Cookie")) {
                    continue;
                }
                const auto value = f.value();
                const auto semi = value.find(';');
                if (semi == beast::string_view::npos) {
                    continue;
                }
                latest = std::string(value.substr(0, semi));
            }
        }
        http::async_read(stream, buffer, *parser, yield[ec]);
        if (ec) {
            refused(ec);
            return;
        }

        if (latest) {
            // A value that the request rule would refuse would block every
            // later request of the run: keep the cookie held so far.
            if (has_control_byte(*latest)) {
                gCommon::vSavelog("[http_get]Set-Cookie ignored: control byte in the value");
            } else if (szLocaleBytes(szFromLocaleBytes(*latest)) != *latest) {
                gCommon::vSavelog("[http_get]Set-Cookie ignored: the value does not convert back");
            } else if (received != nullptr) {
                *received = szFromLocaleBytes(*latest);
            }
        }

        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        result = std::move(parser->get().body());
    });
    return result;
}

bool is_host_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

} // namespace

bool has_control_byte(const std::string& text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

bool is_ip_literal(const std::string& text, IpFamily family) {
    // The whole text, as the system's strict parser reads it: no scope part,
    // nothing hidden after a NUL, no control byte, no blank.
    constexpr std::size_t kLongestAddress = 64;
    if (text.empty() || text.size() > kLongestAddress) {
        return false;
    }
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) {
            return false;
        }
    }
    unsigned char bytes[sizeof(in6_addr)];
    const bool v4 = inet_pton(AF_INET, text.c_str(), bytes) == 1;
    const bool v6 = !v4 && inet_pton(AF_INET6, text.c_str(), bytes) == 1;
    switch (family) {
    case IpFamily::v4:
        return v4;
    case IpFamily::v6:
        return v6;
    case IpFamily::any:
        break;
    }
    return v4 || v6;
}

bool is_whois_server_name(const std::string& server) {
    if (is_ip_literal(server)) {
        return true;
    }
    std::string name = server;
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    if (name.empty() || name.size() > 253) {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const std::size_t len = end - start;
        if (len == 0 || len > 63 || name[start] == '-' || name[end - 1] == '-') {
            return false;
        }
        for (std::size_t i = start; i < end; ++i) {
            if (!is_host_label_char(name[i])) {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

std::optional<std::string> whois_request(const std::string& query) {
    if (!is_ip_literal(query)) {
        return std::nullopt;
    }
    return query + "\r\n";
}

AddressMap httpclient::dnsresolve(const std::string& host, const std::string& service,
                                  error_code& ec) {
    ec = {};
    wxString v4;
    wxString v6;
    run_blocking([&](auto yield) {
        tcp::resolver resolver(yield.get_executor());
        const tcp::resolver::results_type results =
            resolver.async_resolve(host, service, tcp::resolver::address_configured, yield[ec]);
        if (ec) {
            return;
        }
        for (const auto& entry : results) {
            if (!v4.empty() && !v6.empty()) {
                break;
            }
            const asio::ip::address a = entry.endpoint().address();
            if (a.is_v4()) {
                if (v4.empty()) {
                    v4 = wxString::FromUTF8(a.to_string());
                }
            } else if (v6.empty()) {
                v6 = wxString::FromUTF8(a.to_string());
            }
        }
    });
    AddressMap map;
    map["IPv4"] = v4;
    map["IPv6"] = v6;
    return map;
}

std::string httpclient::http_get(const std::string& host, const std::string& target,
                                 wxString& cookie, error_code& ec) {
    return get_via(host, "80", target, cookie, HttpLimits{}, ec);
}

std::string httpclient::http_post(const std::string& host, const std::string& target,
                                  std::string body, const wxString& cookie, error_code& ec) {
    return post_via(host, "80", target, std::move(body), cookie, HttpLimits{}, ec);
}

std::string httpclient::get_via(const std::string& host, const std::string& service,
                                const std::string& target, wxString& cookie,
                                const HttpLimits& limits, error_code& ec) {
    return http_exchange(host, service, target, nullptr, limits, ec, szLocaleBytes(cookie),
                         &cookie);
}

std::string httpclient::post_via(const std::string& host, const std::string& service,
                                 const std::string& target, std::string body,
                                 const wxString& cookie, const HttpLimits& limits, error_code& ec) {
    return http_exchange(host, service, target, &body, limits, ec, szLocaleBytes(cookie));
}

std::string httpclient::post_with_cookie(const std::string& host, const std::string& service,
                                         const std::string& target, std::string body,
                                         const std::string& cookie, const HttpLimits& limits,
                                         error_code& ec) {
    return http_exchange(host, service, target, &body, limits, ec, cookie);
}

std::string isp::get_isp(const std::string& server, const std::string& query, error_code& ec) {
    return query_via(server, "43", query, WhoisLimits{}, ec);
}

std::string isp::query_via(const std::string& server, const std::string& service,
                           const std::string& query, const WhoisLimits& limits, error_code& ec) {
    ec = {};
    std::string result;
    // Only an address is ever asked, and only of a plausible server: the texts
    // come from outside and must not turn into other queries or hosts.
    const std::optional<std::string> request = whois_request(query);
    if (!request || !is_whois_server_name(server)) {
        ec = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
        gCommon::vSavelog(
            "[get_isp]query refused: the server is no host name or the query no address");
        return result;
    }

    run_blocking([&](auto yield) {
        tcp::resolver resolver(yield.get_executor());
        const tcp::resolver::results_type endpoints =
            resolver.async_resolve(server, service, yield[ec]);
        if (ec) {
            return;
        }
        beast::tcp_stream stream(yield.get_executor());
        stream.expires_after(limits.connect);
        stream.async_connect(endpoints, yield[ec]);
        if (ec) {
            return;
        }
        stream.expires_after(limits.send);
        asio::async_write(stream, asio::buffer(*request), yield[ec]);
        if (ec) {
            return;
        }
        // One deadline for the whole answer.
        stream.expires_after(limits.read);
        std::string collected;
        auto chunk = std::make_unique<char[]>(16 * 1024);
        for (;;) {
            const std::size_t n =
                stream.async_read_some(asio::buffer(chunk.get(), 16 * 1024), yield[ec]);
            collected.append(chunk.get(), n);
            if (ec == asio::error::eof) {
                ec = {};
                break;
            }
            if (!ec && collected.size() > limits.max_answer) {
                ec = asio::error::message_size;
            }
            if (ec) {
                throw boost::system::system_error(ec);
            }
        }
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        result = std::move(collected);
    });
    return result;
}

} // namespace WEXA::NET
