// The embedded editor page in Chromium: decoded from its base64 text, loaded as the editor loads
// it, it announces itself with "JSREADY" and shows at the editor's size.
#include "WebViewTestSupport.h"

#include "EditorPage.h"
#include "StrictBase64.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace
{

using nlohmann::json;

TEST(ChromiumEditorPage, PostsJsReadyOnceLoadedAndShowsAtTheEditorsSize)
{
  const auto page = velmar_test::DecodeStrictBase64({kEditorPageBase64, std::strlen(kEditorPageBase64)});
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->size(), kEditorPageDecodedLength);

  velmar_test::RecordingWebView view;
  auto owned = std::make_unique<iplug::ChromiumWebViewBackend>(velmar_test::EditorOptions());
  iplug::ChromiumWebViewBackend* backend = owned.get();
  view.OpenWebView(std::move(owned));
  view.LoadHTML(page->c_str());

  const auto ready = view.WaitForMsg("JSREADY");
  ASSERT_TRUE(ready.has_value()) << "the page did not report ready";
  EXPECT_EQ(view.texts.front(), R"({"msg":"JSREADY"})") << "the first message is the ready message";
  EXPECT_EQ(*ready, json({{"msg", "JSREADY"}}));

  // For a person to look at: the page as the editor shows it before the plug-in has answered.
  const std::filesystem::path folder = VELMAR_ARTIFACT_DIR;
  std::filesystem::create_directories(folder);
  const auto shot = folder / "editor-page-loaded.png";
  ASSERT_TRUE(backend->Screenshot(shot.string())) << backend->LastError();
  const auto size = velmar_test::ReadPngSize(velmar_test::ReadFile(shot));
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 600u);
  EXPECT_EQ(size->height, 500u);
}

} // namespace
