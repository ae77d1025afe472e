// The flat value tree of a YAML document: nodes that outlive the stream,
// values shared only where they are the same value, and tags, merges and
// repeated keys read as before the layout changed.
#include "core/yaml_document.h"
#include "core/yaml_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvo {
namespace {

using Kind = YamlNode::Kind;

// The first document of `yaml`; the stream is gone when it returns.
YamlNodePtr firstDocument(const std::string& yaml, YamlLimits limits = {}, std::string* err = nullptr) {
  YamlDocumentStream stream(yaml, limits);
  auto doc = stream.next();
  if (!doc) {
    if (err) *err = doc.error().text();
    return nullptr;
  }
  return doc->value_or(nullptr);
}

// The value of `key` in a mapping.
YamlNodePtr valueOf(const YamlNode& map, std::string_view key) {
  for (std::size_t i = 0; i + 1 < map.items.size(); i += 2)
    if (map.items[i]->text == key) return map.items[i + 1];
  return nullptr;
}

std::vector<std::string> texts(const YamlNode& n) {
  std::vector<std::string> out;
  for (const YamlNodePtr& item : n.items) out.emplace_back(item->text);
  return out;
}

TEST(YamlDocument, NodesOutliveTheStreamAndKeepTheirOwnLinesAndValues) {
  YamlNodePtr seq;
  {
    // Taken from the document, which is dropped: the node keeps it alive.
    YamlNodePtr root = firstDocument("a: [x, x, y, x]\nb: [x,\n  x, 1, 1, 0x10, 0x10, true, 1.5, 1.5, ~, ~]\n");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(texts(*valueOf(*root, "a")), (std::vector<std::string>{"x", "x", "y", "x"}));
    seq = valueOf(*root, "b");
  }
  ASSERT_NE(seq, nullptr);
  ASSERT_EQ(seq->items.size(), 11u);
  EXPECT_EQ(seq->items[0]->line, 2);
  EXPECT_EQ(seq->items[1]->line, 3) << "the same text on another line is a value of its own";
  EXPECT_EQ(seq->items[2]->kind, Kind::Int);
  EXPECT_EQ(seq->items[3]->integer, 1);
  EXPECT_EQ(seq->items[5]->integer, 16);
  EXPECT_EQ(seq->items[5]->text, "0x10");
  EXPECT_TRUE(seq->items[6]->boolean);
  EXPECT_EQ(seq->items[8]->kind, Kind::Float);
  EXPECT_EQ(seq->items[8]->number, 1.5);
  EXPECT_EQ(seq->items[10]->kind, Kind::Null);
  std::size_t n = 0;
  for (const YamlNodePtr& item : seq->items) n += item != nullptr;
  EXPECT_EQ(n, 11u);
}

TEST(YamlDocument, TextsOfEverySizeAreKeptWhole) {
  // Longer than the text arena's first blocks, longer than its largest, and
  // short ones between them.
  const std::vector<std::size_t> sizes = {1, 300, 255, 257, 5000, 70000, 3, 16384, 16385, 600};
  std::string yaml;
  for (std::size_t i = 0; i < sizes.size(); ++i) yaml += "- " + std::string(sizes[i], static_cast<char>('a' + i)) + "\n";
  YamlNodePtr root = firstDocument(yaml);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->items.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i)
    EXPECT_EQ(root->items[i]->text, std::string(sizes[i], static_cast<char>('a' + i))) << i;
}

TEST(YamlDocument, TagsMergesAndRepeatedKeysReadAsBefore) {
  YamlNodePtr root = firstDocument(
      "tags: [!!str 1, !local x, 1, !!int 2, [a], {a: 1}]\n"
      "base: &b {x: 1, y: 2}\n"
      "m: {<<: *b, y: 3}\n"
      "alias: *b\n");
  ASSERT_NE(root, nullptr);
  const YamlNodePtr tags = valueOf(*root, "tags");
  ASSERT_EQ(tags->items.size(), 6u);
  EXPECT_EQ(tags->items[0]->shortTag(), "!!str");
  EXPECT_EQ(tags->items[0]->kind, Kind::String);
  EXPECT_EQ(tags->items[1]->shortTag(), "!local");
  EXPECT_EQ(tags->items[2]->shortTag(), "!!int");
  EXPECT_EQ(tags->items[3]->kind, Kind::Int);
  EXPECT_EQ(tags->items[4]->shortTag(), "!!seq");
  EXPECT_EQ(tags->items[5]->shortTag(), "!!map");

  // Explicit keys first, then what the merge adds.
  EXPECT_EQ(texts(*valueOf(*root, "m")), (std::vector<std::string>{"y", "3", "x", "1"}));
  EXPECT_EQ(texts(*valueOf(*root, "alias")), (std::vector<std::string>{"x", "1", "y", "2"}));

  // A key repeated on its own line shares the first key's node, and is
  // still a repeated key, or kept twice where keys may repeat.
  std::string err;
  EXPECT_EQ(firstDocument("{a: 1, a: 2}\n", {}, &err), nullptr);
  EXPECT_EQ(err, "yaml: line 1: mapping key \"a\" already defined at line 1");
  YamlNodePtr both = firstDocument("{a: 1, a: 2, b, c}\n", {.uniqueKeys = false});
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(texts(*both), (std::vector<std::string>{"a", "1", "a", "2", "b", "", "c", ""}));
  EXPECT_TRUE(both->stringKeys);
}

// The check before parsing reads printable ASCII eight bytes at a time:
// every byte value, at every place in and across those words, is still
// judged as it is alone, on its own line.
TEST(YamlEncoding, EveryByteIsJudgedWhereverItFalls) {
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<char>(b);
    std::optional<std::string_view> problem;
    if (b >= 0x80) {
      problem = "invalid UTF-8";  // alone, no byte above 0x7F is UTF-8
    } else if ((b < 0x20 && c != '\t' && c != '\n' && c != '\r') || b == 0x7F) {
      problem = "control characters are not allowed";
    }
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text = "key: value\nnext: 12345";
      text[at] = c;
      const auto fault = findYamlEncodingFault(text);
      ASSERT_EQ(fault.has_value(), problem.has_value()) << b << " at " << at;
      if (!fault) continue;
      EXPECT_EQ(fault->offset, at) << b;
      EXPECT_EQ(fault->problem, *problem) << b;
      EXPECT_EQ(fault->line, at <= 10 ? 1 : 2) << b << " at " << at;
    }
  }
  // Characters of several bytes across a word's edge are allowed.
  EXPECT_FALSE(findYamlEncodingFault("name: caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80 done\n"));
}

}  // namespace
}  // namespace kelvo
