// Our profile reader on arbitrary files: every settings key, and keys and
// sections cut from the input itself, read without a crash, and the same
// answer twice.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "settings/vocabulary.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = zorvfuzz::scratchPath("profile");
    if (!zorvfuzz::writeScratch(path, data, size)) return 0;

    std::string text(reinterpret_cast<const char*>(data), size);
    // A name from the input: the text before its first "=", "]" or line end.
    std::string word(text, 0, std::min<std::size_t>(text.find_first_of("=]\r\n"), 64));
    if (!word.empty() && word[0] == '[') word.erase(0, 1);

    for (const char* section : {zorv::vocabulary::kSensorSection, word.c_str()}) {
        zorv::platform::Profile profile(path.c_str(), section);
        for (const auto& key : zorv::vocabulary::kSensorKeys) {
            if (profile.getInt(key.name, 7) != profile.getInt(key.name, 7)) std::abort();
        }
        if (profile.getInt("", 7) != profile.getInt("", 7)) std::abort();
        profile.getInt(word.c_str(), -1);
    }
    return 0;
}
