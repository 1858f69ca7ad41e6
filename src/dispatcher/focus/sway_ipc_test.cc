/*
 * Checks the framing of the socket's bytes and the reading of the focus from JSON, with no
 * compositor running. The first test takes the output of encode() apart byte by byte; the reader
 * tests then build their streams from it through frame(). The focus tests skip the framing and
 * hand messages straight to focus_in() and closes_a_view(), with tree() writing the GET_TREE
 * replies.
 */
#include "focus/sway_ipc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tessilo::sway {
namespace {

// Casts a bare number to the enum, so that a test can compare the same number with Message::type,
// which is a plain integer.
std::string frame(std::uint32_t type, std::string_view payload) {
  return encode(static_cast<MessageType>(type), payload);
}

TEST(SwayIpc, RequestsCarryTheMagicTheLengthAndTheType) {
  const std::string bytes = encode(MessageType::kSubscribe, R"(["window"])");
  // The header takes 14 bytes (6 of magic, 4 of length, 4 of type), the payload ["window"] 10.
  ASSERT_EQ(bytes.size(), 14u + 10u);
  EXPECT_EQ(bytes.substr(0, 6), "i3-ipc");
  std::uint32_t length, type;
  // memcpy reads the fields in the machine's own byte order, as the protocol has them, and needs
  // no alignment at offsets 6 and 10.
  std::memcpy(&length, bytes.data() + 6, 4);
  std::memcpy(&type, bytes.data() + 10, 4);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(bytes.substr(14), R"(["window"])");
}

TEST(SwayIpc, MessagesAreSplitOutOfAnyPiecesOfTheStream) {
  const std::string stream = frame(4, "[1]") + frame(0x80000003u, "{}") + frame(2, "");
  // The stream has 17 + 16 + 14 = 47 bytes. Pieces of 13 stop one byte short of the first header's
  // end, pieces of 14 exactly at it, before the payload; 1000 delivers all three messages in one
  // feed, which is why next() is called until it returns nothing.
  for (std::size_t piece : {1u, 3u, 13u, 14u, 1000u}) {
    SCOPED_TRACE(piece);
    MessageReader reader;
    std::vector<Message> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(std::string_view(stream).substr(at, piece));
      while (auto message = reader.next()) got.push_back(*message);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].type, 4u);
    EXPECT_EQ(got[0].payload, "[1]");
    EXPECT_EQ(got[1].type, 0x80000003u);
    EXPECT_EQ(got[1].payload, "{}");
    EXPECT_EQ(got[2].payload, "");
    EXPECT_FALSE(reader.broken());
  }
}

TEST(SwayIpc, AStreamOutOfStepIsBroken) {
  // A sound header whose length field, at offset 6, is overwritten with nearly 2 GiB: the reader
  // has to report it as broken at once instead of waiting for such a payload.
  std::string too_long = frame(4, "");
  const std::uint32_t huge = 0x7FFFFFFF;
  std::memcpy(too_long.data() + 6, &huge, 4);
  for (const std::string& bytes : {std::string("i3-ipX") + std::string(8, '\0'), too_long}) {
    MessageReader reader;
    reader.feed(bytes);
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.broken());
    // A well-formed message does not mend a broken reader.
    reader.feed(frame(4, "[]"));
    EXPECT_FALSE(reader.next());
  }
}

// A tree as sway reports it, cut down to what the focus needs: an output with
// one workspace that holds a Wayland view and a floating XWayland window.
std::string tree(const char* focused) {
  // Only the node whose id equals `focused` gets true; an id that no node has, such as "none",
  // leaves every flag false.
  auto flag = [&](const char* id) {
    return std::string(R"("focused": )") + (std::string(id) == focused ? "true" : "false");
  };
  // The XWayland view has a null app_id and sits under floating_nodes, so naming it takes a search
  // beyond "nodes" and the class from window_properties. Class and instance differ in case, which
  // shows which one was used.
  return R"({"type": "root", )" + flag("root") + R"(, "nodes": [
    {"type": "output", "name": "HEADLESS-1", )" +
         flag("output") + R"(, "nodes": [
      {"type": "workspace", "name": "1", )" +
         flag("workspace") + R"(, "nodes": [
        {"type": "con", "app_id": "foot", )" +
         flag("foot") + R"(, "nodes": []}],
       "floating_nodes": [
        {"type": "floating_con", "app_id": null, "shell": "xwayland", )" +
         flag("xterm") +
         R"(, "window_properties": {"class": "XTerm", "instance": "xterm"}, "nodes": []}]}]}]})";
}

TEST(SwayIpc, WhatEachMessageSaysOfTheFocus) {
  const std::uint32_t kTree = 4, kWindow = 0x80000003u, kWorkspace = 0x80000000u;
  const std::string view = R"({"type": "con", "app_id": "reaper", "focused": true})";
  const std::string xwayland = R"({"type": "con", "app_id": null, "focused": true,
      "window_properties": {"class": "Gimp", "instance": "gimp"}})";
  const std::string empty_workspace =
      R"({"type": "workspace", "name": "2", "focused": true, "nodes": []})";
  struct Case {
    const char* what;
    std::uint32_t type;
    std::string payload;
    std::optional<AppNames> focus;
  };
  // An empty list and nullopt are different answers: a focused workspace without views means that
  // no application has the focus, nullopt that the message says nothing about it.
  const Case cases[] = {
      {"tree, a Wayland view", kTree, tree("foot"), AppNames{"foot"}},
      {"tree, a floating XWayland window", kTree, tree("xterm"), AppNames{"XTerm"}},
      {"tree, an empty workspace", kTree, tree("workspace"), AppNames{}},
      {"tree, nothing focused", kTree, tree("none"), std::nullopt},
      {"window focus", kWindow, R"({"change": "focus", "container": )" + view + "}",
       AppNames{"reaper"}},
      {"window focus, XWayland", kWindow, R"({"change": "focus", "container": )" + xwayland + "}",
       AppNames{"Gimp"}},
      {"window title", kWindow, R"({"change": "title", "container": )" + view + "}", std::nullopt},
      {"window focus without a container", kWindow, R"({"change": "focus"})", std::nullopt},
      {"workspace focus, empty", kWorkspace,
       R"({"change": "focus", "current": )" + empty_workspace + "}", AppNames{}},
      {"workspace focus, a view", kWorkspace,
       R"({"change": "focus", "current": {"type": "workspace", "focused": false,
           "nodes": [)" +
           view + "]}}",
       AppNames{"reaper"}},
      {"workspace rename", kWorkspace,
       R"({"change": "rename", "current": )" + empty_workspace + "}", std::nullopt},
      {"the subscription's answer", 2, R"({"success": true})", std::nullopt},
      {"JSON that cannot be read", kWindow, R"({"change": "focus", )", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(focus_in({c.type, c.payload}), c.focus);
  }
}

// Type and change both have to fit: a window event with "focus" and a workspace event with "close"
// are each refused.
TEST(SwayIpc, OnlyAClosedViewAsksForTheTree) {
  EXPECT_TRUE(closes_a_view({0x80000003u, R"({"change": "close", "container": {}})"}));
  EXPECT_FALSE(closes_a_view({0x80000003u, R"({"change": "focus", "container": {}})"}));
  EXPECT_FALSE(closes_a_view({0x80000000u, R"({"change": "close"})"}));
}

}  // namespace
}  // namespace tessilo::sway
