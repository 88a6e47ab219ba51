// The register list reader on arbitrary text. The input's length picks a
// small main-list capacity, so short inputs reach the capacity of every
// list; the arrays are exactly that large, so a write past them is caught.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "settings/paralist.h"

namespace pl = zorv::paralist;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const unsigned int mainCapacity = static_cast<unsigned int>(size % 17);
    const unsigned int shortCapacity = 10;
    std::string text(reinterpret_cast<const char*>(data), size);

    auto mainAddr = std::make_unique<unsigned int[]>(mainCapacity);
    auto mainValue = std::make_unique<unsigned int[]>(mainCapacity);
    auto expAddr = std::make_unique<unsigned int[]>(shortCapacity);
    auto expValue = std::make_unique<unsigned int[]>(shortCapacity);
    auto gainAddr = std::make_unique<unsigned int[]>(shortCapacity);
    auto gainValue = std::make_unique<unsigned int[]>(shortCapacity);
    unsigned int counts[3] = {0, 0, 0};

    pl::Targets lists;
    lists.main = {mainAddr.get(), mainValue.get(), &counts[0], mainCapacity};
    lists.exposure = {expAddr.get(), expValue.get(), &counts[1], shortCapacity};
    lists.gain = {gainAddr.get(), gainValue.get(), &counts[2], shortCapacity};
    std::istringstream in(text);
    pl::readLists(in, lists);

    if (counts[0] > mainCapacity || counts[1] > shortCapacity || counts[2] > shortCapacity) std::abort();

    // Each line on its own: the pieces lie inside the line.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        pl::Line l = pl::classify(line);
        for (std::string_view piece : {l.text, l.address, l.value}) {
            if (!piece.empty() && (piece.data() < line.data() || piece.data() + piece.size() > line.data() + line.size()))
                std::abort();
        }
        if (l.kind == pl::LineKind::Pair) {
            pl::toNumber(l.address);
            pl::toNumber(l.value);
        }
        start = end + 1;
    }
    return 0;
}
