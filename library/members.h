// The library object's members as tables: every public member, which copy
// assignment copies and the tests check against the object's size, and the
// members that hold the settings the operations take.
#ifndef ZORV_LIBRARY_MEMBERS_H
#define ZORV_LIBRARY_MEMBERS_H

#include <algorithm>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ZorvDLL.h"
#include "settings/settings.h"

namespace zorv::members {

template <class T>
struct Member {
    const char* name;
    T ZorvDLL::*ptr;
};

// Every public member, in declaration order.
inline constexpr auto kAll = std::make_tuple(
    Member<void*>{"controller", &ZorvDLL::controller},
    Member<void* [CV_DEVICE_SLOTS]>{"clients", &ZorvDLL::clients},
    Member<char*>{"iniPath", &ZorvDLL::iniPath},
    Member<int>{"slaveId", &ZorvDLL::slaveId},
    Member<int>{"width", &ZorvDLL::width},
    Member<int>{"height", &ZorvDLL::height},
    Member<int>{"lanes", &ZorvDLL::lanes},
    Member<int>{"mipiFreq", &ZorvDLL::mipiFreq},
    Member<int>{"mode", &ZorvDLL::mode},
    Member<int>{"type", &ZorvDLL::type},
    Member<int>{"outFormat", &ZorvDLL::outFormat},
    Member<int>{"mipiOption", &ZorvDLL::mipiOption},
    Member<int>{"timeout", &ZorvDLL::timeout},
    Member<int>{"pin", &ZorvDLL::pin},
    Member<int>{"port", &ZorvDLL::port},
    Member<unsigned int*>{"regAddr", &ZorvDLL::regAddr},
    Member<unsigned int*>{"regValue", &ZorvDLL::regValue},
    Member<unsigned int*>{"expAddr", &ZorvDLL::expAddr},
    Member<unsigned int*>{"expValue", &ZorvDLL::expValue},
    Member<unsigned int*>{"gainAddr", &ZorvDLL::gainAddr},
    Member<unsigned int*>{"gainValue", &ZorvDLL::gainValue},
    Member<unsigned int*>{"regAux", &ZorvDLL::regAux},
    Member<unsigned int>{"regCapacity", &ZorvDLL::regCapacity},
    Member<unsigned int>{"regCount", &ZorvDLL::regCount},
    Member<unsigned int>{"expCount", &ZorvDLL::expCount},
    Member<unsigned int>{"gainCount", &ZorvDLL::gainCount},
    Member<unsigned int*>{"powerPins", &ZorvDLL::powerPins},
    Member<CONFIG_SUMMARY>{"summary", &ZorvDLL::summary});

// Calls f(member) for each entry of kAll, in order.
template <class F>
void forEach(F&& f) {
    std::apply([&](const auto&... m) { (f(m), ...); }, kAll);
}

// Copies one member of `from` into `to`, arrays element by element.
template <class T>
void copy(const Member<T>& m, ZorvDLL& to, const ZorvDLL& from) {
    if constexpr (std::is_array_v<T>) {
        std::copy(std::begin(from.*m.ptr), std::end(from.*m.ptr), std::begin(to.*m.ptr));
    } else {
        to.*m.ptr = from.*m.ptr;
    }
}

// The members that hold the operations' settings.
using settings::Settings;
inline constexpr std::pair<int ZorvDLL::*, int Settings::*> kSettings[] = {
    {&ZorvDLL::slaveId, &Settings::slaveId},       {&ZorvDLL::width, &Settings::width},
    {&ZorvDLL::height, &Settings::height},         {&ZorvDLL::lanes, &Settings::lanes},
    {&ZorvDLL::mipiFreq, &Settings::mipiFreq},     {&ZorvDLL::mode, &Settings::mode},
    {&ZorvDLL::type, &Settings::type},             {&ZorvDLL::outFormat, &Settings::outFormat},
    {&ZorvDLL::mipiOption, &Settings::mipiOption}, {&ZorvDLL::timeout, &Settings::timeout},
    {&ZorvDLL::pin, &Settings::pin},               {&ZorvDLL::port, &Settings::port},
};

static_assert(sizeof(Settings) == std::size(kSettings) * sizeof(int), "kSettings names every field");

inline Settings settingsOf(const ZorvDLL& o) {
    Settings s;
    for (const auto& [member, field] : kSettings) s.*field = o.*member;
    return s;
}

inline void store(const Settings& s, ZorvDLL& o) {
    for (const auto& [member, field] : kSettings) o.*member = s.*field;
}

}  // namespace zorv::members

#endif
