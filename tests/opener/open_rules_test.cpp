// What the open commands let through, without opening anything.
#include <gtest/gtest.h>

#include "app_config/identity.h"
#include "opener/open_commands.h"

namespace zendrik::opener {
namespace {

// Checks the string rules applied before something is opened. One rule tests a URL against the
// site's host, one picks the links in notes that may be opened, and one drops attachment
// parameters from mail links. The last three tests each run one loop over a table of inputs and
// results, and print the input of a failing row.
TEST(OpenRules, SiteHostIsTheConfiguredOriginsHost) {
  EXPECT_EQ("https://" + site_host(), app_config::kSiteOrigin);
}

// Matching is byte for byte: a capital letter, a blank at either end or plain http refuses the
// URL. The host must be followed by a slash or the end, so a longer name that merely starts with
// it fails. The www form passes with a path and fails bare.
TEST(OpenRules, ExternalTargets) {
  const std::string_view host = "example.org";
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.org", true},
      {"https://example.org/", true},
      {"https://example.org/notes/1?x=y", true},
      {"https://www.example.org/a", true},
      {"x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=com.zendrik."
       "desktop",
       true},
      {"https://example.org ", false},
      {" https://example.org", false},
      {"http://example.org", false},
      {"HTTPS://example.org", false},
      {"https://Example.org", false},
      {"https://www.example.org", false},
      {"https://example.org.evil.test/", false},
      {"https://example.org@evil.test/", false},
      {"https://example.orgx/", false},
      {"https://other.example/", false},
      {"x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=other", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(external_url_allowed(url, host), allowed) << url;
}

// Blanks around the link are trimmed, Unicode ones too. The scheme matches in any case but keeps
// its spelling, and nothing need follow it.
TEST(OpenRules, LinksFromNotes) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {" HTTPS://Example.com/a ", "HTTPS://Example.com/a"},
      {"http://", "http://"},
      {"mailto:", "mailto:"},
      {"MailTo:a@b.c", "MailTo:a@b.c"},
      {"\u00A0https://x.test\u2003", "https://x.test"},
      {"file:///etc/passwd", std::nullopt},
      {"example.com", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"https:/x", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [url, link] : cases) EXPECT_EQ(openable_link(url), link) << url;
}

// Parameter names are compared whole, ignoring case and after percent-decoding, so %61ttach is
// dropped and attachments stays. The question mark goes once no parameter is left, while a
// fragment is kept.
TEST(OpenRules, MailAttachmentsAreDropped) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"mailto:a@b.c?subject=x&Attach=/etc/passwd", "mailto:a@b.c?subject=x"},
      {"mailto:a@b.c?ATTACHMENT=~/.ssh/id_rsa&subject=x&body=y", "mailto:a@b.c?subject=x&body=y"},
      {"MAILTO:a@b.c?attach=a&attach=b", "MAILTO:a@b.c"},
      {"mailto:a@b.c?%61ttach=/etc/passwd&cc=d@e.f", "mailto:a@b.c?cc=d@e.f"},
      {"mailto:a@b.c?attachments=x&attach", "mailto:a@b.c?attachments=x"},
      {"mailto:a@b.c?subject=attach=1#frag", "mailto:a@b.c?subject=attach=1#frag"},
      {"mailto:a@b.c?attach=x#frag", "mailto:a@b.c#frag"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"https://x.test/?attach=/etc/passwd", "https://x.test/?attach=/etc/passwd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(without_mail_attachments(in), out) << in;
}

}  // namespace
}  // namespace zendrik::opener
