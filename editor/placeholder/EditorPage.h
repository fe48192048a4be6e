#pragma once
// Stands in for the generated editor page in builds that do not generate it (the sanitizer and fuzz
// builds): an empty document, so that the editor side builds and runs everywhere.

#include <cstddef>

extern const char kEditorPageBase64[145];

inline constexpr std::size_t kEditorPageDecodedLength = 106;
