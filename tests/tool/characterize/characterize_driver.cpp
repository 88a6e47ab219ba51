// Runs zorvcap characterize's procedure as the command will, for the tests
// that look at its files from outside (the report in a browser) and for
// making the documentation's report, until the command line has it.
#include <CLI/CLI.hpp>

#include <iostream>

#include "characterize/characterize.h"

int main(int argc, char** argv) {
    zorvcap::CharacterizeOptions o;
    CLI::App app("characterize driver");
    app.add_option("SETTINGS", o.settings);
    app.add_option("-b,--board", o.board);
    app.add_option("--from", o.from);
    app.add_option("--points", o.points);
    app.add_option("--spatial", o.spatial);
    app.add_option("--settle", o.settle);
    app.add_option("--irradiance", o.irradiance);
    app.add_option("--wavelength", o.wavelength);
    app.add_option("--pixel-area", o.pixelArea);
    app.add_option("--line-time", o.lineTime);
    app.add_option("--bayer", o.bayer);
    app.add_option("--bits", o.bits);
    app.add_option("--dark-command", o.darkCommand);
    app.add_option("--json", o.json);
    app.add_option("--report", o.report);
    app.add_option("--stack", o.stack);
    CLI11_PARSE(app, argc, argv);
    return zorvcap::runCharacterizeCommand(o, std::cout, std::cerr);
}
