// The load notification reports success for every reason.
#include <gtest/gtest.h>
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID);

TEST(LoadNotification, IsTrueForEveryReason) {
    for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH})
        EXPECT_EQ(DllMain(nullptr, reason, nullptr), TRUE) << reason;
}
