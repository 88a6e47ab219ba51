// Loading and unloading the library at run time: the library object obtains
// one controller at load and releases that same one at unload. This program
// does not link the library, so the load here is the first.
#include <gtest/gtest.h>

#include <string>

#include "sim/zorvsim.h"
#include "support/sim_fixture.h"

#if defined(_WIN32)
#include <windows.h>
using Module = HMODULE;
static Module load() { return LoadLibraryA(ZORVDLL_FILE); }
static bool unload(Module m) { return FreeLibrary(m) != 0; }
static void* symbol(Module m, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(m, name));
}
#else
#include <dlfcn.h>
using Module = void*;
static Module load() { return dlopen(ZORVDLL_FILE, RTLD_NOW | RTLD_LOCAL); }
static bool unload(Module m) { return dlclose(m) == 0; }
static void* symbol(Module m, const char* name) { return dlsym(m, name); }
#endif

namespace {

using zorvtest::traceOf;

TEST(Load, ObtainsOneControllerAtLoadAndReleasesItAtUnload) {
    ZorvSim_Reset();
    int live = ZorvSim_LiveControllers();
    Module m = load();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ZorvSim_CallCount("Zorv_GetDeviceController"), 1);
    EXPECT_EQ(ZorvSim_LiveControllers(), live + 1);
    EXPECT_EQ(ZorvSim_CallCount("Zorv_DestroyDeviceController"), 0);

    // Right after load no slot is bound: a close is refused without a board call.
    using Close = int (*)(const char*, int);
    auto close = reinterpret_cast<Close>(symbol(m, "CV_CloseDevice"));
    ASSERT_NE(close, nullptr);
    for (int index = 0; index < 4; ++index) EXPECT_EQ(close(nullptr, index), -1000);
    EXPECT_EQ(ZorvSim_CallCount("Zorv_ResetDevice"), 0);

    // The controller that enumeration uses is the one obtained at load.
    using Enumerate = int (*)(char**, int*);
    auto enumerate = reinterpret_cast<Enumerate>(symbol(m, "CV_EnumerateDevice"));
    ASSERT_NE(enumerate, nullptr);
    char* names[4];
    int count = 4;
    EXPECT_EQ(enumerate(names, &count), 1);
    auto enumerations = traceOf("Zorv_EnumerateDevice");
    ASSERT_EQ(enumerations.size(), 1u);
    std::string handle = enumerations[0].substr(21, enumerations[0].find(',') - 21);

    ASSERT_TRUE(unload(m));
    auto destroys = traceOf("Zorv_DestroyDeviceController");
    ASSERT_EQ(destroys.size(), 1u);
    EXPECT_EQ(destroys[0], "Zorv_DestroyDeviceController(" + handle + ")");
    EXPECT_EQ(ZorvSim_LiveControllers(), live);
}

}  // namespace
