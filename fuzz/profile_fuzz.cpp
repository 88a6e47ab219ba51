// Our profile reader on arbitrary files: every settings key, and keys and
// sections cut from the input itself, read without a crash, the same answer
// twice, and the answer of the model reading whole lines (as zorvcap's
// report reads them) although the reader reads each line in pieces.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/profile_model.h"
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
        auto same = [&](const char* key, int fallback) {
            unsigned int got = profile.getInt(key, fallback);
            if (got != profile.getInt(key, fallback)) std::abort();
            if (got != zorv::profile::valueIn(text, section, key, fallback)) std::abort();
        };
        for (const auto& key : zorv::vocabulary::kSensorKeys) same(key.name, 7);
        same("", 7);
        same(word.c_str(), -1);
    }
    return 0;
}
