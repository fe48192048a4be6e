#pragma once
// Marks a function that a deliverable's host looks up by name; everything else stays hidden.

#if defined(_WIN32)
#define IPLUG_EXPORT __declspec(dllexport)
#else
#define IPLUG_EXPORT __attribute__((visibility("default")))
#endif
