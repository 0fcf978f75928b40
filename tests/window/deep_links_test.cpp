// Sign-in callbacks, the second-launch and deep-link handlers, the argv
// wire format and the desktop entry's Exec quoting.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "auth/desktop_callback.h"
#include "lib/headless_app.h"
#include "single_instance/deep_links.h"
#include "single_instance/desktop_entry.h"
#include "single_instance/wire.h"

namespace zendrik::test {
namespace {

using auth::AuthState;
using namespace single_instance;

// Drives the sign-in callback registry, the second-launch and deep-link handlers, the argv
// encoding and the desktop entry text. The handler tests register a waiter under a state string,
// hand over links, and then check whether the waiter was completed and how often the show callback
// ran; the second-launch tests also look at the events the app emitted. The wire test feeds the
// encoder's output back to the decoder, whole and cut short, then tries oversized and malformed
// input.
TEST(DesktopCallback, CompletesTheWaitingSignInOnceWithTheExactUrl) {
  AuthState state;
  auto waiting = auth::register_desktop_auth_callback(state, "S");
  ASSERT_TRUE(waiting);
  // The waiter is registered under S while the first state is X, so a lookup by the first one
  // would find nothing. The plus in the code must come through undecoded for the comparison below
  // to hold.
  const std::string url = "zendrik-desktop://auth/callback?state=X&code=a+b&state=S";
  EXPECT_TRUE(auth::handle_desktop_auth_callback(state, url)) << "the last state counts";
  EXPECT_FALSE(auth::handle_desktop_auth_callback(state, url)) << "at most once";
  auto got = waiting->recv();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, url);
}

TEST(DesktopCallback, RefusesOtherSchemesMissingStateAndNothingWaiting) {
  AuthState state;
  auto waiting = auth::register_desktop_auth_callback(state, "S");
  // None of these five may use up the registration for S, since the accepted call after the loop
  // completes that same one. State T is well formed but nobody waits for it.
  for (const char* url : {"https://auth/callback?state=S", "zendrik-desktop://auth/callback",
                          "zendrik-desktop://auth/callback?state=T", "not a url", ""})
    EXPECT_FALSE(auth::handle_desktop_auth_callback(state, url)) << url;
  // Host and path play no part in the match: a known scheme and a waiting state are enough.
  EXPECT_TRUE(auth::handle_desktop_auth_callback(state, "zendrik-kavorent://x?state=S"));
}

TEST(DesktopCallback, SecondRegistrationClosesTheFirst) {
  AuthState state;
  auto first = auth::register_desktop_auth_callback(state, "S");
  auto second = auth::register_desktop_auth_callback(state, "S");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->recv().error(), OneshotError::Closed);
}

TEST(DesktopCallback, RedirectUriPrefixIsExact) {
  EXPECT_TRUE(auth::is_desktop_redirect_uri("zendrik-desktop://auth/callback"));
  EXPECT_TRUE(auth::is_desktop_redirect_uri("zendrik-kavorent://"));
  // One slash after the colon is not enough, and the scheme is compared case-sensitively.
  EXPECT_FALSE(auth::is_desktop_redirect_uri("zendrik-desktop:/auth/callback"));
  EXPECT_FALSE(auth::is_desktop_redirect_uri("ZENDRIK-DESKTOP://auth/callback"));
  EXPECT_FALSE(auth::is_desktop_redirect_uri(""));
}

// The callback captures this, so a Recorder must stay where it was built. The registry is declared
// before the app, which is constructed from it, and therefore also outlives it.
struct Recorder {
  StateRegistry states;
  std::vector<std::string> events;
  int shown = 0;
  HeadlessApp app{states, [this](std::string_view name, const boost::json::value& payload) {
                    events.push_back(std::string(name) + " " + boost::json::serialize(payload));
                  }};
};

TEST(SecondLaunch, OffersDeepLinksInOrderAndDropsTheRest) {
  Recorder r;
  auto auth = std::make_shared<AuthState>();
  // The handler finds the sign-in state through this registry; the next test leaves this step out.
  r.states.manage(auth);
  auto s = auth::register_desktop_auth_callback(*auth, "S");
  auto t = auth::register_desktop_auth_callback(*auth, "T");
  // Only entries 1 and 3 become events. Entry 4 fails on its upper-case scheme and entry 5 on its
  // single slash, while the program path and the flag are no links at all.
  const std::vector<std::string> argv = {"/usr/bin/zendrik-desktop",
                                         "zendrik-desktop://auth/callback?code=1&state=S",
                                         "--flag",
                                         "zendrik-kavorent://auth/callback?state=T",
                                         "ZENDRIK-DESKTOP://auth/callback?state=S",
                                         "zendrik-desktop:/x"};
  handle_second_launch(r.app, argv, [&] { ++r.shown; });
  // The window is shown once per launch, not once per link.
  EXPECT_EQ(r.shown, 1);
  EXPECT_EQ(**s->recv(), argv[1]);
  EXPECT_EQ(**t->recv(), argv[3]);
  EXPECT_EQ(r.events,
            (std::vector<std::string>{
                R"(deep-link://new-url ["zendrik-desktop://auth/callback?code=1&state=S"])",
                R"(deep-link://new-url ["zendrik-kavorent://auth/callback?state=T"])"}));
}

TEST(SecondLaunch, WithoutAuthStateOnlyShowsTheWindow) {
  Recorder r;
  handle_second_launch(r.app, {"zendrik", "zendrik-desktop://auth/callback?state=S"},
                       [&] { ++r.shown; });
  EXPECT_EQ(r.shown, 1);
  // Even a well-formed link emits no event when no sign-in state is registered.
  EXPECT_TRUE(r.events.empty());
}

TEST(DeepLinkEvent, Table) {
  struct Case {
    std::string payload;
    // Counted per accepted link, so the last row, with two good links in one array, expects 2.
    int shown;
    bool completes_s;
  };
  // One bad element rejects the whole array. The mail link alone shows the window once, but
  // followed by "not a url" it gives 0, and a number after the S callback leaves S waiting. The
  // elements are thus all checked before any is acted on.
  for (const auto& c : std::vector<Case>{
           {R"("zendrik-desktop://mail/complete")", 0, false},  // not an array
           {R"(["zendrik-desktop://mail/complete"])", 1, false},
           {R"(["ZENDRIK-DESKTOP://mail/complete"])", 1, false},  // serialised in lower case
           {R"(["zendrik-desktop://mail/complete?x=1"])", 0, false},
           {R"(["zendrik-desktop://auth/callback?state=S"])", 1, true},
           {R"(["zendrik-desktop://auth/callback?state=Q"])", 0, false},
           {R"(["zendrik-desktop://mail/complete", "not a url"])", 0, false},
           {R"(["zendrik-desktop://auth/callback?state=S", 3])", 0, false},
           {R"(["zendrik-desktop://mail/complete", "zendrik-desktop://auth/callback?state=S"])", 2,
            true},
       }) {
    // Each row gets its own state, so a row that completes S cannot affect the next.
    AuthState auth;
    auto s = auth::register_desktop_auth_callback(auth, "S");
    int shown = 0;
    handle_deep_link_event(auth, c.payload, [&] { ++shown; });
    EXPECT_EQ(shown, c.shown) << c.payload;
    // S is the only registration, so an empty map means it was taken.
    const bool completed = auth.pending->with([](auto& m) { return m.empty(); }).value();
    EXPECT_EQ(completed, c.completes_s) << c.payload;
  }
}

TEST(Wire, RoundTripsAnyBytesAndRefusesOverCaps) {
  // Covers an empty argument, a byte that is not UTF-8 and an embedded NUL. The explicit length 3
  // keeps the string from ending at that NUL.
  const std::vector<std::string> argv = {"prog", "", std::string("\xff\x00z", 3),
                                         "zendrik-desktop://x"};
  auto bytes = encode_argv(argv);
  ASSERT_TRUE(bytes);
  auto decoded = decode_argv(*bytes);
  ASSERT_TRUE(decoded && decoded->complete);
  EXPECT_EQ(decoded->argv, argv);
  // Every shorter prefix asks for more bytes.
  for (std::size_t n = 0; n < bytes->size(); ++n) {
    // A short read is a success with complete unset, not an error, so a reader can tell "wait for
    // more" from "give up". The empty prefix counts as short too.
    auto partial = decode_argv(std::string_view(*bytes).substr(0, n));
    ASSERT_TRUE(partial) << n;
    EXPECT_FALSE(partial->complete) << n;
  }
  EXPECT_FALSE(decode_argv(*bytes + "x")) << "trailing bytes";
  EXPECT_FALSE(encode_argv(std::vector<std::string>(kMaxArguments + 1, "a")));
  // A single argument as long as the whole message cap cannot fit once its count and length fields
  // are added.
  EXPECT_FALSE(encode_argv({std::string(kMaxMessageBytes, 'a')}));
  // The count is little-endian: 01 10 00 00 is 0x1001, or 4097. It is refused on these four bytes
  // alone instead of asking for more.
  std::string huge_count("\x01\x10\x00\x00", 4);  // 4097 arguments
  EXPECT_FALSE(decode_argv(huge_count));
  // A count of 1 followed by a length of 0x7fffffff is refused before any of the argument's bytes
  // arrive.
  std::string huge_length("\x01\x00\x00\x00\xff\xff\xff\x7f", 8);
  EXPECT_FALSE(decode_argv(huge_length));
}

TEST(DesktopEntry, ExecQuotingFollowsTheDesktopEntryRules) {
  struct Case {
    std::string path, exec;
  };
  // Quotes appear only when a character needs them, and a percent sign is doubled without them.
  // Inside quotes two escapes stack up: a dollar, backtick or quote ends up behind two
  // backslashes, and one backslash becomes four.
  for (const auto& c : std::vector<Case>{
           {"/opt/zendrik/zendrik-desktop", "/opt/zendrik/zendrik-desktop"},
           {"/tmp/a b/zendrik", R"("/tmp/a b/zendrik")"},
           {"/tmp/100%/zendrik", "/tmp/100%%/zendrik"},
           {"/tmp/$HOME `x` \"q\"/z", R"("/tmp/\\$HOME \\`x\\` \\"q\\"/z")"},
           {"/tmp/back\\slash", R"("/tmp/back\\\\slash")"},
           {"/tmp/ü/zendrik", "/tmp/ü/zendrik"},
       })
    EXPECT_EQ(exec_quoted(c.path), c.exec) << c.path;
  const auto entry = url_handler_entry("/tmp/a b/zendrik");
  // The newlines on both sides pin the whole line, with %u outside the quotes and its percent sign
  // not doubled.
  EXPECT_NE(entry.find("\nExec=\"/tmp/a b/zendrik\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/zendrik-desktop;x-scheme-handler/"
                       "zendrik-kavorent;\n"),
            std::string::npos);
}

}  // namespace
}  // namespace zendrik::test
