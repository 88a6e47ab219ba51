// Where a series writes: the prefix, its limits, the lock and the private
// folder.
#include <gtest/gtest.h>

#include "tool/series/capture_fixture.h"

using namespace capturetest;

// An existing folder, or a path ending in a slash even if nothing is there yet, gets "frame_"
// added; other paths are taken as the prefix unchanged.
TEST(CaptureOutput, PrefixResolution) {
    zorvtest::TempDir dir;
    fs::create_directory(dir.path() / "shots");
    std::string file = dir.write("plain", "x");
    EXPECT_EQ(resolvePrefix(dir.file("shots")), dir.file("shots") + "/frame_");
    EXPECT_EQ(resolvePrefix(dir.file("new/")), dir.file("new/") + "frame_");
    EXPECT_EQ(resolvePrefix(dir.file("img_")), dir.file("img_"));
    EXPECT_EQ(resolvePrefix(file), file) << "a file's name is only a prefix";
#if !defined(_WIN32)
    try {
        resolvePrefix("/dev/null");
        ADD_FAILURE() << "a device was taken as a prefix";
    } catch (const Error& e) {
        EXPECT_EQ(e.status(), kUsage);
        EXPECT_NE(std::string(e.what()).find("is a device"), std::string::npos) << e.what();
    }
#endif
}

TEST(CaptureOutput, PrefixLimitsNameTheirCause) {
    EXPECT_EQ(frameName("cap/img_", 0), "cap/img_000000.raw");
    EXPECT_EQ(frameName("p", 1000000), "p1000000.raw");
    // From a root, so that Windows' whole-path limit is known: "C:/" there.
#if defined(_WIN32)
    const std::string root = "C:/";
    const bool windows = true;
#else
    const std::string root = "/";
    const bool windows = false;
#endif
    const char* const file = "a file name has at most 255";
    const char* const library = "the library takes file names of at most 299";
    const char* const path = "Windows takes at most 259";
    // The longest name made from the prefix decides. With one frame that is the manifest, 13
    // characters: 243 + 13 = 256 is one too many. The file name limit counts only the last part of
    // the path, so "d/" costs nothing on POSIX, while on Windows 3 + 2 + 242 + 13 = 260 passes the
    // 259 allowed. With 265 folder characters the library's path comes to 1 + 265 + 34 = 300, one
    // over.
    struct Limit {
        std::string prefix;
        long long count;
        const char* cause;         // "" when it fits
        const char* windowsCause;  // where Windows differs
    } cases[] = {
        {std::string(242, 'a'), 1, "", ""},  // 242 + "manifest.json" = 255
        {std::string(243, 'a'), 1, file, file},
        {"d/" + std::string(242, 'a'), 1, "", path},
        {std::string(244, 'a'), 1000000000, file, file},  // 244 + 9 digits + ".raw"
        {std::string(200, 'a'), 1, "", ""},
        {std::string(264, 'd') + "/p", 1, "", library},  // 1 + 264 + 34 = 299; "C:/" is 2 longer
        {std::string(265, 'd') + "/p", 1, library, library},
    };
    for (const auto& c : cases) {
        const char* cause = windows ? c.windowsCause : c.cause;
        SCOPED_TRACE(std::to_string(c.prefix.size()) + " characters, " + cause);
        try {
            checkPrefix(root + c.prefix, c.count);
            // Reached only when the prefix was accepted, so a row that names a cause fails here;
            // the handler below fails a row that names none.
            EXPECT_STREQ(cause, "");
        } catch (const Error& e) {
            EXPECT_EQ(e.status(), kUsage);
            EXPECT_NE(*cause, '\0') << e.what();
            // EXPECT_NE does not end the test, and a search for an empty cause would match any
            // message, so it is skipped.
            if (*cause) {
                EXPECT_NE(std::string(e.what()).find(cause), std::string::npos) << e.what();
            }
        }
    }
}

// Windows opens these names as devices in any folder, with any extension.
TEST(CaptureOutput, WindowsDeviceNamesAreKnown) {
    // Case is ignored, and so are an extension and the spaces before it, as in "aux .txt". Only
    // the part before the dot counts, so "s.nul" is an ordinary name, and COM and LPT need exactly
    // one digit.
    const struct {
        const char* name;
        bool device;
    } cases[] = {
        {"NUL", true},      {"nul", true},     {"CON", true},       {"con.ini", true}, {"COM1", true},
        {"lpt9.raw", true}, {"aux .txt", true}, {"PRN", true},      {"COM", false},    {"COM10", false},
        {"LPTx", false},    {"null", false},   {"console", false}, {"s.nul", false},  {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(windowsDeviceName(c.name), c.device) << c.name;
}

#if defined(_WIN32)
// Asked for its status, a device name reads as missing on Windows; it is
// refused as the device it is.
TEST(CaptureOutput, SettingsNamingAWindowsDeviceAreRefusedAsADevice) {
    for (const char* path : {"NUL", "CON", "COM1", "nul.ini", "C:/some/folder/Aux.txt", "folder\\lpt1"}) {
        try {
            requireReadable(path, "settings file");
            ADD_FAILURE() << path << " taken as a settings file";
        } catch (const Error& e) {
            // The status is kFile, not the kUsage a device gets as an output prefix, and the
            // message repeats the path exactly as it was given.
            EXPECT_EQ(e.status(), kFile);
            EXPECT_NE(std::string(e.what()).find(std::string(path) + ": is a device, not a regular file"),
                      std::string::npos)
                << e.what();
        }
    }
}
#endif

TEST(CaptureOutput, TwoCapturesToOnePrefixRefuseEachOther) {
    zorvtest::TempDir dir;
    const std::string prefix = dir.file("x_");
    {
        // The lock lasts as long as this object, so the inner block sets how long the prefix is
        // taken. The second attempt is refused even within the same process.
        SeriesOutput first(prefix);
        try {
            SeriesOutput second(prefix);
            ADD_FAILURE() << "two captures share " << prefix;
        } catch (const Error& e) {
            EXPECT_EQ(e.status(), kUsage);
            EXPECT_NE(std::string(e.what()).find("another capture is writing"), std::string::npos) << e.what();
        }
        SeriesOutput elsewhere(dir.file("y_"));  // another prefix in the same folder
        // Captures side by side in one folder must not share the path of the frame in hand, or one
        // would overwrite the other's unfinished frame.
        EXPECT_NE(first.frameInHand(), elsewhere.frameInHand());
    }
    // The block above has released the lock, so the prefix can be taken again. This object is gone
    // by the end of the statement, before the check for leftovers.
    EXPECT_NO_THROW(SeriesOutput again(prefix));
    expectNoLeftovers(dir.path());
}

TEST(CaptureOutput, FoldersMadeAreRemovedWhenNothingWasStored) {
    zorvtest::TempDir dir;
    FakeCamera none({{0, -1}});
    // Neither a nor a/b existed before, so both must go again when the first grab fails. The
    // second run makes them anew and keeps them because it stored a frame.
    captureSeries(none.request(dir.file("a/b/c_"), 2), SimHooks{}, {});
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
    FakeCamera one(counters({0}));
    captureSeries(one.request(dir.file("a/b/c_"), 1), SimHooks{}, {});
    EXPECT_TRUE(fs::exists(dir.file("a/b/c_000000.raw")));
}

#if !defined(_WIN32)
TEST(CaptureOutput, FrameInHandIsPrivate) {
    zorvtest::TempDir dir;
    SeriesOutput out(dir.file("p_"));
    const fs::path privateFolder = fs::path(out.frameInHand()).parent_path();
    EXPECT_EQ(privateFolder.parent_path(), dir.path());
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a folder would fail the directory check
    // below. The output object must still be alive here, since its private folder is being
    // examined.
    ASSERT_EQ(::lstat(privateFolder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(CaptureOutput, PlantedLockLinkIsRefused) {
    zorvtest::TempDir dir;
    std::string target = dir.write("precious", "keep me");
    fs::create_symlink(target, dir.file("p_capture.lock"));
    // The link sits under the lock's own name, the prefix plus "capture.lock". Refusing is not
    // enough: the file it points to must be neither emptied nor written to.
    EXPECT_THROW(SeriesOutput out(dir.file("p_")), Error);
    EXPECT_EQ(zorvtest::readFile(target), "keep me");
}

TEST(CaptureOutput, UnwritableFolderFoundBeforeAnyFrame) {
    try {
        // The kernel lets nobody create files in /proc/self, so this also holds when the tests run
        // as root, where permission bits would not stop the write. The constructor itself must
        // throw, before a camera is involved.
        SeriesOutput out("/proc/self/img_");
        ADD_FAILURE() << "/proc/self taken as writable";
    } catch (const Error& e) {
        EXPECT_EQ(e.status(), kFile);
        EXPECT_NE(std::string(e.what()).find("cannot write into output folder /proc/self"), std::string::npos)
            << e.what();
    }
}
#endif
