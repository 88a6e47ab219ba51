// The class methods: each resolves the device slot and hands the operation
// this object's settings, lists and board handles, and the process-wide
// record. An unusable index, an empty slot or a null pointer the call needs
// is refused here, before any board call.
#include "ZorvDLL.h"
#include "capture/grab.h"
#include "capture/raw_file.h"
#include "device/device.h"
#include "library/object.h"
#include "library/members.h"
#include "settings/settings.h"
#include "settings/vocabulary.h"

using zorv::boundClient;
using zorv::isSlot;
using zorv::sensorSettings;
namespace device = zorv::device;
namespace vocabulary = zorv::vocabulary;

namespace {

zorv::paralist::Targets listsOf(ZorvDLL& o) {
    zorv::paralist::Targets lists;
    lists.main = {o.regAddr, o.regValue, &o.regCount, o.regCapacity};
    lists.exposure = {o.expAddr, o.expValue, &o.expCount, vocabulary::listSpec(vocabulary::List::Exposure).capacity};
    lists.gain = {o.gainAddr, o.gainValue, &o.gainCount, vocabulary::listSpec(vocabulary::List::Gain).capacity};
    return lists;
}

// The settings readers hold a file's lines in memory: memory running out
// while reading reads as a file that could not be read, never as an
// exception in the caller. The other methods allocate nothing that throws.
template <class F>
int readingSettings(F&& read) noexcept {
    try {
        return read() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

int ZorvDLL::InitIniFile(char* path) {
    if (!path) return 0;
    iniPath = path;

    // Fresh, empty main-list storage, so no pair of an earlier file survives.
    // Without it the old arrays stay, emptied all the same.
    if (!ZorvSharing::renewMainList(*this)) regCount = 0;

    int keys = readingSettings([&] {
        zorv::settings::Settings s = zorv::members::settingsOf(*this);
        bool read = zorv::settings::readSensorSection(path, s, sensorSettings);
        zorv::members::store(s, *this);
        summary = zorv::settings::summarise(s);
        return read;
    });
    // Keys not read: the lists are not read either, and stay as they are.
    if (keys == 1 && GetParaList(path) == 1) return 1;
    // A file read in part is a file not read: nothing of it is kept.
    zorv::settings::Settings s = zorv::members::settingsOf(*this);
    zorv::settings::takeDefaults(s, sensorSettings);
    zorv::members::store(s, *this);
    summary = zorv::settings::summarise(s);
    regCount = 0;
    return 0;
}

int ZorvDLL::GetParaList(char* path) {
    if (!path) return 0;
    return readingSettings([&] { return zorv::settings::readRegisterLists(path, listsOf(*this)); });
}

int ZorvDLL::SetSensorConfig(SENSOR config) {
    sensorSettings = config;
    return 1;
}

int ZorvDLL::EnumerateDevice(char* names[], int* count) {
    if (!names || !count || !controller) return CV_E_ARGUMENT;
    return device::enumerate(controller, names, count);
}

int ZorvDLL::OpenDevice(const char* name, int index) {
    if (!name || !isSlot(index) || !controller) return CV_E_ARGUMENT;
    return device::open(controller, name, clients[index]);
}

int ZorvDLL::CloseDevice(const char* /*name*/, int index) {
    void* client = boundClient(*this, index);
    if (!client) return CV_E_ARGUMENT;
    return device::close(client);
}

int ZorvDLL::SetPower(int index, int on) {
    void* client = boundClient(*this, index);
    if (!client || !powerPins) return 0;
    return device::setPower(client, powerPins, pin, sensorSettings, on != 0);
}

int ZorvDLL::PowerOn(int index) {
    void* client = boundClient(*this, index);
    if (!client || !powerPins) return 0;
    return device::powerOn(client, powerPins, sensorSettings);
}

int ZorvDLL::PowerOff(int index) {
    void* client = boundClient(*this, index);
    if (!client || !powerPins) return CV_E_ARGUMENT;
    return device::powerOff(client, powerPins);
}

// Fills the caller's table only; the object's own table is left alone.
int ZorvDLL::GetPowerPin(unsigned int* pins) {
    if (!pins) return 0;
    device::railIdentifiers(pins);
    return 1;
}

int ZorvDLL::OpenCamera(int index) {
    void* client = boundClient(*this, index);
    if (!client || !powerPins) return 0;
    return device::openCamera(client, powerPins, zorv::members::settingsOf(*this), sensorSettings,
                              {regAddr, regValue, regAux, regCount});
}

int ZorvDLL::CloseCamera(int index) {
    void* client = boundClient(*this, index);
    if (!client || !powerPins) return 0;
    return device::closeCamera(client, powerPins, pin, sensorSettings);
}

int ZorvDLL::GrabFrame(unsigned char* buffer, int size, int index) {
    void* client = boundClient(*this, index);
    if (!client || !buffer) return 0;
    return zorv::capture::grabFrame(client, buffer, size);
}

int ZorvDLL::SaveImage(char* prefix, int count, int index) {
    void* client = boundClient(*this, index);
    if (!client || !prefix) return -1;
    return zorv::capture::saveImage(client, prefix, count, height, width, zorv::capture::systemPause());
}

// The caller's sizes, not the object's width and height.
int ZorvDLL::SaveRawFile(const char* path, unsigned char* buffer, unsigned int rawWidth,
                         unsigned int rawHeight) {
    if (!path || !buffer) return 0;
    return zorv::capture::saveRawFile(path, buffer, rawWidth, rawHeight);
}
