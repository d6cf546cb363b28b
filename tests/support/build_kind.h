// Whether this test program was built with a sanitizer: such a build keeps
// a heap of its own and runs our code several times slower, so measured
// bounds that hold for the optimised build are loosened or skipped there.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMAR_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMAR_TEST_SANITIZED 1
#endif

namespace velmar_test {

#ifdef VELMAR_TEST_SANITIZED
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

} // namespace velmar_test
