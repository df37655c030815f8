// The two functions the module imports from the host's libraries, and the macro that marks
// them as living in another dynamic library.
#pragma once

#include <exception>

#if defined(_WIN32)
#if defined(BANDKEY_PLATFORM_BUILD)
#define BANDKEY_PLATFORM_API __declspec(dllexport)
#else
#define BANDKEY_PLATFORM_API __declspec(dllimport)
#endif
#else
#define BANDKEY_PLATFORM_API __attribute__((visibility("default")))
#endif

// The host's utility library: turns a caught exception into an error code (0: none) and tells
// the user about it as the host sees fit.
BANDKEY_PLATFORM_API long Zed_TranslateAndReportException(std::exception& exception);
