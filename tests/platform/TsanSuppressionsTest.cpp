// The TSan stage drops reports on GLib's own hand-overs (tests/tsan.supp):
// GLib's threads pass it blocks through futex-based locks that TSan cannot
// see. These cases prove the suppressions stop there: races of our own on
// memory GLib allocated, and a block handed between our threads without a
// hand-over, are still reported. Each race runs in a child process that
// TSan ends with its report (halt_on_error, exit code 66).
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Two of our threads count in one block that GLib allocated.
void CountInGlibMemoryFromTwoThreads()
{
    int* shared = static_cast<int*>(g_malloc0(sizeof(int)));
    std::thread a([shared] {
        for (int i = 0; i < 1000; ++i)
            ++*shared;
    });
    std::thread b([shared] {
        for (int i = 0; i < 1000; ++i)
            ++*shared;
    });
    a.join();
    b.join();
    g_free(shared);
    std::exit(0);
}

// One of our threads makes a string with GLib and hands the pointer over in a
// plain variable; the other takes it later without any lock (the pause orders
// the two in time, not for TSan).
void HandGlibStringOverWithoutLock()
{
    static char* handedOver = nullptr;
    std::thread maker([] { handedOver = g_strdup("made on another thread"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char* volatile seen = handedOver;
    const char first = seen ? seen[0] : 0;
    maker.join();
    g_free(handedOver);
    std::exit(first == 'm' ? 0 : 1);
}

class TsanSuppressions : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!kThreadSanitizer)
            GTEST_SKIP() << "a check of the TSan build's suppressions";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(TsanSuppressions, OurRacesOnGlibMemoryAreStillReported)
{
    EXPECT_EXIT(CountInGlibMemoryFromTwoThreads(), testing::ExitedWithCode(66), "ThreadSanitizer: data race");
}

TEST_F(TsanSuppressions, AGlibBlockHandedOverWithoutLockIsStillReported)
{
    EXPECT_EXIT(HandGlibStringOverWithoutLock(), testing::ExitedWithCode(66), "ThreadSanitizer: data race");
}

}  // namespace
