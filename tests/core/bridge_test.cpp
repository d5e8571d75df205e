// The bridge protocol: what the core reads from the page's script, what it
// answers, and who may call. The same rules hold whatever transport a
// backend uses, so they are tested here on message texts alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_fixture.h"
#include "bridge.h"
#include "identity.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The id decides how a bad message fails. With a usable id the error can be answered under it;
// without one the whole message is refused. An id is an unsigned integer up to 9007199254740991,
// which is 2^53 - 1: from 2^53 on, a script's numbers can no longer tell neighbours apart.
TEST(BridgeDecode, ReadsIdNameAndArgumentsAndRefusesEverythingElse) {
  struct Case {
    std::string message;
    std::optional<std::uint64_t> id;  // nullopt: refused, nothing to answer to
    std::string outcome;              // the command name, or the rejection text
  };
  // Joined from parts because a plain literal would end at the NUL. The text before it is a valid
  // request, so the case fails if decoding stops there instead of using the full length.
  const std::string nul_tail = std::string(R"({"id":1,"cmd":"get_app_info"})") + '\0' + "x";
  const Case cases[] = {
      {R"({"id":1,"cmd":"get_app_info","args":{}})", 1, "get_app_info"},
      {R"({"cmd":"get_app_info","id":9007199254740991})", 9007199254740991u, "get_app_info"},
      {R"({"id":0,"cmd":"x","args":null,"extra":[1]})", 0, "x"},
      {R"({"id":2,"cmd":"get_app_info\u0000"})", 2, std::string("get_app_info") + '\0'},
      // No usable id: nothing to answer to.
      {"", std::nullopt, kInvalidCallText},
      {"get_app_info", std::nullopt, kInvalidCallText},
      {"[1]", std::nullopt, kInvalidCallText},
      {R"({"cmd":"get_app_info"})", std::nullopt, kInvalidCallText},
      {R"({"id":-1,"cmd":"get_app_info"})", std::nullopt, kInvalidCallText},
      {R"({"id":1.5,"cmd":"get_app_info"})", std::nullopt, kInvalidCallText},
      {R"({"id":"1","cmd":"get_app_info"})", std::nullopt, kInvalidCallText},
      {R"({"id":9007199254740992,"cmd":"get_app_info"})", std::nullopt, kInvalidCallText},
      {R"({"id":1,"cmd":"get_app_info"} {})", std::nullopt, kInvalidCallText},
      {nul_tail, std::nullopt, kInvalidCallText},
      {"{\"id\":1,\"cmd\":\"caf\xC3\"}", std::nullopt, kInvalidCallText},
      // An id, but no call the bridge can make.
      {R"({"id":3})", 3, kInvalidCallText},
      {R"({"id":3,"cmd":5})", 3, kInvalidCallText},
      {R"({"id":3,"cmd":"set_preference","args":[]})", 3, kInvalidArgumentsText},
      {R"({"id":3,"cmd":"set_preference","args":"{}"})", 3, kInvalidArgumentsText},
  };
  for (const Case& c : cases) {
    // The replace handler is needed for the message with a cut-off UTF-8 sequence: by default
    // dump() throws on it.
    SCOPED_TRACE(json(c.message).dump(-1, ' ', false, json::error_handler_t::replace));
    const DecodedRequest decoded = decode_request(c.message);
    EXPECT_EQ(decoded.id, c.id);
    EXPECT_EQ(decoded.call ? decoded.call.value().cmd : decoded.call.error(), c.outcome);
    if (decoded.call) {
      // Handlers can count on an object: missing or null arguments become an empty one, and an
      // array or a string is rejected.
      EXPECT_TRUE(decoded.call.value().args.is_object());
    }
  }
}

TEST(BridgeMessages, AnswersAndEventsAreCompactJsonTheScriptParses) {
  // The value is inserted as the text it came as. Parsing and dumping it with nlohmann::json would
  // sort the keys and put "a" before "b".
  EXPECT_EQ(answer_message(7, std::string(R"({"b":1,"a":2})")),
            R"({"id":7,"ok":true,"value":{"b":1,"a":2}})");
  EXPECT_EQ(answer_message(8, fail("Nope \"quoted\"\n\x01")),
            R"({"id":8,"ok":false,"error":"Nope \"quoted\"\n\u0001"})");
  EXPECT_EQ(event_message("window:tray-hide-start", "null").value(),
            R"({"event":"window:tray-hide-start","payload":null})");
  EXPECT_EQ(event_message("caf\xC3\xA9", R"({"n":"\u00e9"})").value(),
            "{\"event\":\"caf\xC3\xA9\",\"payload\":{\"n\":\"\\u00e9\"}}");
  EXPECT_EQ(event_message("bad\xC3", "null").error(), kEventNotUtf8Text);
  EXPECT_EQ(event_message("x", "\xFF").error(), kEventNotUtf8Text);
  // The payload must be exactly one complete JSON value, since it becomes part of the message: "{"
  // is unfinished and "1 2" is two values.
  EXPECT_FALSE(event_message("x", "{").ok());
  EXPECT_FALSE(event_message("x", "1 2").ok());
}

TEST(BridgeOrigin, OnlyDocumentsOfTheApplicationOriginCount) {
  const std::string origin = identity::kAppOrigin;
  for (const std::string& url : {origin + "/", origin + "/index.html", origin + "/x?y#z"}) {
    EXPECT_TRUE(is_app_document(url)) << url;
  }
  // The slash after the origin is part of the rule. Comparing the origin as a bare prefix would
  // also accept a longer host name, another port, or "@evil/", where the origin turns into user
  // information and the host is evil.
  for (const std::string& url :
       {origin, origin + ".evil/", origin + ":8080/", origin + "@evil/", std::string("about:blank"),
        std::string("data:text/html,x"), std::string("https://localhost/"), std::string()}) {
    EXPECT_FALSE(is_app_document(url)) << url;
  }
}

class BridgeCalls : public test::AppFixture {
 protected:
  // Set-up is finished first, so a refusal in these tests comes from the bridge's own checks and
  // not from an application that is still starting.
  void SetUp() override { start(); }
};

TEST_F(BridgeCalls, OtherDocumentsAreRefusedBeforeAnyCommandRuns) {
  for (const char* url : {"about:blank", "https://example.com/", "asset://localhost/x", ""}) {
    // A command with a lasting effect is used on purpose: had it run, preferences.json would
    // exist, which is checked after the loop.
    const auto r = test::call_command(app(), "set_preference",
                                      R"({"key":"openFullscreen","value":true})", url);
    EXPECT_EQ(r.ok() ? "<answered>" : r.error(), kNotTheAppText) << url;
  }
  EXPECT_TRUE(fake.log.requests().empty());
  EXPECT_FALSE(fs::exists(data() / "preferences.json"));
}

TEST_F(BridgeCalls, EachRequestIsAnsweredOnceUnderItsOwnId) {
  std::vector<std::string> replies;
  for (const char* message : {R"({"id":41,"cmd":"is_fullscreen"})",
                              R"({"id":42,"cmd":"no_such_command","args":{}})", "garbage"}) {
    // A failed command still arrives as a successful Result whose JSON says ok:false, since there
    // is an id to answer under. "garbage" has no id, so the Result itself fails.
    app().on_page_message(identity::kAppDocumentUrl, message, [&](Result<std::string> r) {
      replies.push_back(r.ok() ? r.value() : "refused: " + r.error());
    });
  }
  // Comparing the whole list also shows that no request was answered twice and that the answers
  // came before on_page_message() returned.
  EXPECT_EQ(replies, (std::vector<std::string>{R"({"id":41,"ok":true,"value":false})",
                                               R"({"id":42,"ok":false,"error":"Unknown command."})",
                                               std::string("refused: ") + kInvalidCallText}));
}

TEST_F(BridgeCalls, EventsReachOnlyTheApplicationsDocument) {
  EXPECT_TRUE(fake.window.emit("window:tray-hide-start", "null").ok());
  fake.window.url = "about:blank";
  EXPECT_FALSE(fake.window.emit("window:tray-hide-start", "null").ok());
  // The right document is restored before the window is closed, so the error that follows can only
  // be about the closed window.
  fake.window.url = identity::kAppDocumentUrl;
  fake.window.alive = false;
  EXPECT_EQ(fake.window.emit("window:tray-hide-start", "null").error(), kWindowClosedText);
  // Only the first emit was posted; the two refused ones left nothing behind for a later document
  // to receive.
  EXPECT_EQ(fake.window.posted,
            (std::vector<std::string>{R"({"event":"window:tray-hide-start","payload":null})"}));
}

}  // namespace
}  // namespace tkw
