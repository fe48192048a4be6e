#include "EditorPage.h"
#include "StrictBase64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace
{

using velmar_test::DecodeStrictBase64;
using velmar_test::EncodeBase64;

std::string_view EmbeddedText() { return {kEditorPageBase64, std::strlen(kEditorPageBase64)}; }

TEST(EditorPageDecoder, DecodesKnownVectors)
{
  // RFC 4648, section 10.
  EXPECT_EQ(DecodeStrictBase64(""), "");
  EXPECT_EQ(DecodeStrictBase64("Zg=="), "f");
  EXPECT_EQ(DecodeStrictBase64("Zm8="), "fo");
  EXPECT_EQ(DecodeStrictBase64("Zm9vYmFy"), "foobar");
}

// The decoder also reads the editor tests' page messages, so it must refuse what an encoder never
// writes: a partial quartet, a line break, "=" anywhere but the last two places, three or four "=",
// and leftover bits that are not zero ("Zh==" would otherwise read as "f").
TEST(EditorPageDecoder, RefusesTextThatBreaksTheRules)
{
  for (const char* text : {"Zm9vYmF", "Zm9v\nYmFy", "Zm=v", "Z===", "====", "Zg==Zg==", "=Zg=", "Zh==", "Zm9="})
    EXPECT_FALSE(DecodeStrictBase64(text)) << text;
}

// The encoder the editor tests send page messages with: the RFC's vectors, and every byte value
// read back by the decoder at each length of the final group.
TEST(EditorPageDecoder, ReadsBackWhatTheTestsEncoderWrites)
{
  const std::pair<const char*, const char*> vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : vectors)
    EXPECT_EQ(EncodeBase64(bytes), text) << bytes;
  std::string all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  for (size_t cut : {254u, 255u, 256u})
    EXPECT_EQ(DecodeStrictBase64(EncodeBase64(all.substr(0, cut))), all.substr(0, cut)) << cut;
}

TEST(EditorPage, IsOneZeroTerminatedBase64TextWithoutLineBreaks)
{
  // The array holds exactly the text and its terminating zero: no zero inside it.
  EXPECT_EQ(EmbeddedText().size() + 1, sizeof(kEditorPageBase64));
  EXPECT_EQ(EmbeddedText().find_first_of("\r\n"), std::string_view::npos);
  EXPECT_TRUE(DecodeStrictBase64(EmbeddedText()).has_value());
}

TEST(EditorPage, DecodedLengthConstantMatchesTheText)
{
  const auto page = DecodeStrictBase64(EmbeddedText());
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->size(), kEditorPageDecodedLength);
  // Base64 turns every started group of three bytes into four characters.
  EXPECT_EQ(EmbeddedText().size(), (kEditorPageDecodedLength + 2) / 3 * 4);
}

TEST(EditorPage, IsTheBuiltSingleFilePage)
{
  const auto page = DecodeStrictBase64(EmbeddedText());
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page->find("<title>Velmar Duskfield</title>"), std::string::npos);

  std::ifstream file(VELMAR_PAGE_HTML, std::ios::binary);
  ASSERT_TRUE(file.is_open()) << VELMAR_PAGE_HTML;
  const std::string built{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(*page == built) << "the embedded page differs from " << VELMAR_PAGE_HTML;
}

} // namespace
