#include "Dsn.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace
{

using namespace Reporter;

TEST(SentryDsnTest, Names_the_envelope_endpoint)
{
    const std::pair<const char*, Dsn> cases[] = {
        {"https://0123456789abcdef0123456789abcdef@reports.velmora.example/1234567890123456",
         {true, "0123456789abcdef0123456789abcdef", "reports.velmora.example", 443, "/api/1234567890123456/envelope/"}},
        {"http://key@127.0.0.1:65535/1", {false, "key", "127.0.0.1", 65535, "/api/1/envelope/"}},
        {"Http://key@host/1", {false, "key", "host", 80, "/api/1/envelope/"}},
        {"HTTPS://key@[::1]:9000/1", {true, "key", "[::1]", 9000, "/api/1/envelope/"}},
        {"https://key@[::1]/1", {true, "key", "[::1]", 443, "/api/1/envelope/"}},
        {"https://key:secret@host/a/b.c/42/", {true, "key", "host", 443, "/a/b.c/api/42/envelope/"}},
    };
    for (const auto& [text, dsn] : cases)
    {
        EXPECT_EQ(ParseDsn(text), dsn) << text;
    }
}

TEST(SentryDsnTest, Is_none_when_it_is_invalid)
{
    for (const char* const text : {"",
                                   "https",
                                   "https://",
                                   "https:/key@host/1",
                                   "ftp://key@host/1",
                                   "//key@host/1",
                                   "https://host/1",
                                   "https://@host/1",
                                   "https://:secret@host/1",
                                   "https://key@/1",
                                   "https://key@host",
                                   "https://key@host/",
                                   "https://key@host//",
                                   "https://key@host:/1",
                                   "https://key@host:0/1",
                                   "https://key@host:65536/1",
                                   "https://key@host:80x/1",
                                   "https://key@host:-1/1",
                                   "https://key@[::1/1",
                                   "https://key@[::1]x/1",
                                   "https://key@[]/1",
                                   "https://k ey@host/1",
                                   "https://key\r\nX: y@host/1",
                                   "https://key@ho st/1",
                                   "https://key@host/1?a=b",
                                   "https://key@host/1#a",
                                   "https://key@host/a b/1",
                                   "https://key@host/a\r\nb/1",
                                   "https://key@other@host/1",
                                   "https://k\xc3\xa4y@host/1"})
    {
        EXPECT_EQ(ParseDsn(text), std::nullopt) << text;
    }
}

TEST(SentryDsnTest, May_have_a_reserved_host)
{
    Dsn dsn;
    for (const char* const host : {"invalid", "crash.velmora.invalid", "crash.velmora.INVALID."})
    {
        dsn.host = host;
        EXPECT_TRUE(IsReserved(dsn)) << host;
    }
    for (const char* const host : {"invalid.example", "notinvalid", "127.0.0.1", ""})
    {
        dsn.host = host;
        EXPECT_FALSE(IsReserved(dsn)) << host;
    }
}

} // namespace
