#include "Dsn.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace Reporter;

TEST(SentryDsnTest, names_the_address_that_takes_envelopes)
{
    EXPECT_EQ(ParseDsn("https://0123456789abcdef0123456789abcdef@reports.velmora.example/1234567890123456"),
              (Dsn{true, "0123456789abcdef0123456789abcdef", "reports.velmora.example", 443,
                   "/api/1234567890123456/envelope/"}));
}

TEST(SentryDsnTest, may_name_a_port)
{
    EXPECT_EQ(ParseDsn("http://key@127.0.0.1:65535/1"), (Dsn{false, "key", "127.0.0.1", 65535, "/api/1/envelope/"}));
    EXPECT_EQ(ParseDsn("http://key@host/1")->port, 80);
}

TEST(SentryDsnTest, may_name_an_address_in_brackets)
{
    EXPECT_EQ(ParseDsn("https://key@[::1]:9000/1"), (Dsn{true, "key", "[::1]", 9000, "/api/1/envelope/"}));
    EXPECT_EQ(ParseDsn("https://key@[::1]/1")->port, 443);
}

TEST(SentryDsnTest, may_have_a_path_before_the_project)
{
    EXPECT_EQ(ParseDsn("https://key@host/a/b.c/42/")->path, "/a/b.c/api/42/envelope/");
}

TEST(SentryDsnTest, may_have_a_secret_which_is_dropped)
{
    EXPECT_EQ(ParseDsn("https://key:secret@host/1")->publicKey, "key");
}

TEST(SentryDsnTest, may_have_its_scheme_in_any_case)
{
    EXPECT_TRUE(ParseDsn("HTTPS://key@host/1")->isSecure);
    EXPECT_FALSE(ParseDsn("Http://key@host/1")->isSecure);
}

class InvalidDsnTest : public testing::TestWithParam<const char*>
{
};

TEST_P(InvalidDsnTest, is_none)
{
    EXPECT_EQ(ParseDsn(GetParam()), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    SentryDsnTest, InvalidDsnTest,
    testing::Values("", "https", "https://", "https:/key@host/1", "ftp://key@host/1", "//key@host/1", "https://host/1",
                    "https://@host/1", "https://:secret@host/1", "https://key@/1", "https://key@host",
                    "https://key@host/", "https://key@host//", "https://key@host:/1", "https://key@host:0/1",
                    "https://key@host:65536/1", "https://key@host:80x/1", "https://key@host:-1/1", "https://key@[::1/1",
                    "https://key@[::1]x/1", "https://key@[]/1", "https://k ey@host/1", "https://key\r\nX: y@host/1",
                    "https://key@ho st/1", "https://key@host/1?a=b", "https://key@host/1#a", "https://key@host/a b/1",
                    "https://key@host/a\r\nb/1", "https://key@other@host/1", "https://k\xc3\xa4y@host/1"));

TEST(SentryDsnTest, may_lead_nowhere)
{
    const auto leadsNowhere = [](const std::string& host) {
        return LeadsNowhere(*ParseDsn("https://key@" + host + "/1"));
    };
    EXPECT_TRUE(leadsNowhere("invalid"));
    EXPECT_TRUE(leadsNowhere("crash.velmora.invalid"));
    EXPECT_TRUE(leadsNowhere("crash.velmora.INVALID."));
    EXPECT_FALSE(leadsNowhere("invalid.example"));
    EXPECT_FALSE(leadsNowhere("notinvalid"));
    EXPECT_FALSE(leadsNowhere("127.0.0.1"));
}

} // namespace
