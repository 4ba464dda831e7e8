#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Reporter
{

struct Dsn
{
    bool isSecure = false; // https
    std::string publicKey;
    std::string host; // an IPv6 address in brackets
    std::uint16_t port = 0;
    std::string path; // of the envelope endpoint

    bool operator==(const Dsn&) const = default;
};

// Parses "scheme://key[:secret]@host[:port]/[path/]project". Nothing when a part has characters that do not belong in a
// URL or a header. The secret is legacy and dropped.
std::optional<Dsn> ParseDsn(std::string_view text);

// Whether the host is reserved never to resolve (RFC 6761: "invalid" and what lies below it).
bool IsReserved(const Dsn& dsn);

} // namespace Reporter
