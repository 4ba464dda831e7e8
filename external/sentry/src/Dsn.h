#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Reporter
{

// Where reports go.
struct Dsn
{
    bool isSecure = false; // https
    std::string publicKey;
    std::string host; // an IPv6 address in brackets
    std::uint16_t port = 0;
    std::string path; // of the address that takes envelopes, from the first slash to the last

    bool operator==(const Dsn&) const = default;
};

// Reads "scheme://key[:secret]@host[:port]/[path/]project". Nothing when it is anything else, or when a part holds what
// has no place in an address or in a header. The secret, which today's servers do not ask for, is dropped.
std::optional<Dsn> ParseDsn(std::string_view text);

// Whether the host is a name that is reserved for leading nowhere (RFC 6761: "invalid" and everything below it), so
// that it need not even be looked up.
bool LeadsNowhere(const Dsn& dsn);

} // namespace Reporter
