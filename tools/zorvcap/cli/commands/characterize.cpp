// zorvcap characterize: the EMVA 1288 characterization of a board's module,
// or of a stack written before; characterize/ does the work.
#include "cli/commands.h"

#include <iostream>
#include <memory>
#include <vector>

#include "characterize/characterize.h"

namespace zorvcap {

// Binds each option to a field of a shared options object, so parsing fills the object and the
// callback then hands it to the run. The exit status goes back through status, which the callback
// holds by reference, so the caller's variable must live until parsing has finished.
void addCharacterizeCommand(CLI::App& app, int& status) {
    // Kept on the heap because CLI11 holds references to the bound fields and writes them during
    // parsing, after this function has returned. The callback's copy of the pointer keeps the
    // object alive until then; options on the stack would leave those references dangling.
    auto opts = std::make_shared<CharacterizeOptions>();
    CharacterizeOptions& o = *opts;
    // Held apart from the options because one value and several values end up in different fields,
    // and which case applies is known once --wavelength-command has been parsed too.
    auto wavelengths = std::make_shared<std::vector<double>>();
    auto* cmd = app.add_subcommand("characterize", "measure the module's EMVA 1288 figures: gain, quantum "
                                                   "efficiency, noise, dark current, DSNU, PRNU, saturation");
    cmd->add_option("SETTINGS", o.settings, "settings file (a live run on the board)");
    // The default shown in the help is read from the struct's own initial value, here and for
    // --points, --spatial and --settle, so a default changed in CharacterizeOptions changes the
    // help with it.
    cmd->add_option("-b,--board", o.board, "board name, or its position in 'zorvcap list'")->default_str(o.board);
    cmd->add_option("--from", o.from, "measure a stack written before (--stack) instead of a board")
        ->type_name("DIR");
    cmd->add_option("--points", o.points, "exposure points of the sweep, 3 to 10000")->default_val(o.points);
    cmd->add_option("--spatial", o.spatial, "frames of each spatial stack (bright and dark), 3 to 65536")
        ->default_val(o.spatial);
    cmd->add_option("--settle", o.settle, "frames dropped after each exposure change and after capping, 0 to 100")
        ->default_val(o.settle);
    cmd->add_option("--irradiance", o.irradiance, "irradiance at the sensor in W/m^2 (default: the simulator's)");
    // The delimiter splits one word at its commas, so 450,550,650 arrives as three numbers. The
    // callback below decides from the count whether they state the light or make a series.
    cmd->add_option("--wavelength", *wavelengths,
                    "wavelength of the light in nm (default: the simulator's); a LIST (450,550,650) or "
                    "--wavelength-command makes a series: the quantum efficiency against wavelength")
        ->delimiter(',')
        ->type_name("NM|LIST");
    // Unlike --wavelength, the list goes straight into the options, so a single gain code arrives
    // as a list of one. --temperature works the same way.
    cmd->add_option("--gain", o.gains,
                    "a series: characterize at each gain code of LIST (as [Gain_ParaList] writes it, 16,32,64) "
                    "and add K, sigma_d, saturation and DR against gain")
        ->delimiter(',')
        ->type_name("LIST");
    cmd->add_option("--temperature", o.temperatures,
                    "a series: characterize at each die temperature of LIST in degrees C (the simulator's, or "
                    "--temperature-command) and fit the dark current's doubling temperature")
        ->delimiter(',')
        ->type_name("LIST");
    cmd->add_option("--temperature-command", o.temperatureCommand,
                    "command that sets the chamber, run without a shell with the temperature as its last word")
        ->type_name("CMD");
    cmd->add_option("--wavelength-command", o.wavelengthCommand,
                    "command that tunes the monochromator, run without a shell with the wavelength in nm as its "
                    "last word")
        ->type_name("CMD");
    cmd->add_option("--light-command", o.lightCommand,
                    "command that gives the light back before a series' next point, run without a shell "
                    "(default: the simulator uncaps, else a prompt)")
        ->type_name("CMD");
    cmd->add_option("--pixel-area", o.pixelArea, "area of a pixel in um^2 (default: the simulator's)");
    cmd->add_option("--line-time", o.lineTime,
                    "seconds per exposure line, for a board that cannot say its exposure time");
    cmd->add_option("--bandwidth", o.bandwidth, "bandwidth (FWHM) of the bench's light in nm, for the data sheet");
    cmd->add_option("--module", o.module, "the module's name on the data sheet (default: the settings file's name)")
        ->type_name("NAME");
    cmd->add_option("--bayer", o.bayer, "colour filter: RGGB, GRBG, GBRG, BGGR or mono (default: the simulator's, "
                                        "else RGGB)");
    cmd->add_option("--bits", o.bits, "ADC bits (default: the simulator's, else 10)");
    cmd->add_option("--dark-command", o.darkCommand,
                    "command that caps the lens before the dark frames, run without a shell "
                    "(default: the simulator caps, else a prompt)")
        ->type_name("CMD");
    cmd->add_option("--json", o.json, "write the conditions and every figure per channel to FILE")
        ->type_name("FILE");
    cmd->add_option("--report", o.report, "write an HTML report with the data sheet and plots to FILE")
        ->type_name("FILE");
    cmd->add_option("--stack", o.stack, "write the frames as an EMVA 1288 stack into DIR (new or empty)")
        ->type_name("DIR");
    // The statuses listed here are the ones the help promises for this command; keep the list in
    // step with what runCharacterizeCommand returns or throws.
    cmd->footer(exitHelp({kOk, kSettings, kUsage, kFile, kNoBoard, kCapture, kBoardCall, kInternal, kStopped}) +
                "\nStopped: camera off, light given back, nothing written.");
    // Captures the shared pointers by value and not the local reference o, so the lambda itself
    // owns what it reads.
    cmd->callback([&status, opts, wavelengths] {
        // One wavelength states the light; several (or a monochromator) are a series.
        if (wavelengths->size() == 1 && opts->wavelengthCommand.empty()) opts->wavelength = wavelengths->front();
        else opts->wavelengths = *wavelengths;
        // Must follow the sorting of the wavelengths above, since the run sees them through opts
        // alone.
        status = runCharacterizeCommand(*opts, std::cout, std::cerr);
    });
}

}  // namespace zorvcap
