// GetParaList: the three register lists of an object, read from a settings file.
#include <fstream>

#include "ZorvDLL.h"
#include "settings/paralist.h"
#include "settings/vocabulary.h"

namespace vocabulary = zorv::vocabulary;

int ZorvDLL::GetParaList(char* path) {
    if (!path) return 0;
    std::ifstream in(path);  // text mode; fstreams share the file with other openers
    if (!in) return 1;

    zorv::paralist::Targets lists;
    lists.main = {regAddr, regValue, &regCount, regCapacity};
    lists.exposure = {expAddr, expValue, &expCount, vocabulary::spec(vocabulary::List::Exposure).capacity};
    lists.gain = {gainAddr, gainValue, &gainCount, vocabulary::spec(vocabulary::List::Gain).capacity};
    zorv::paralist::readLists(in, lists);
    return 1;
}
