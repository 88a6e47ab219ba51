#include "moduletest/junit.h"

#include <cstdio>

#include "base/text.h"

namespace zorvcap::moduletest {
namespace {

using results::Outcome;

// Text as an XML attribute or element takes it; what XML 1.0 cannot carry
// at all (control bytes, U+FFFE and U+FFFF, bytes that are no UTF-8)
// becomes '?'.
std::string xml(const std::string& s) {
    std::string carried;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8Sequence(s, i);
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
        const bool control = byte(0) < 0x20 && byte(0) != '\t' && byte(0) != '\n' && byte(0) != '\r';
        const bool nonCharacter = n == 3 && byte(0) == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE;
        if (n == 0 || control || nonCharacter) carried += '?';
        else carried.append(s, i, n);
        i += n == 0 ? 1 : n;
    }
    return markupEscaped(carried);
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// A missing limit shows as '-', so a low limit of 0.5 alone gives "[0.5 .. -]".
std::string limits(const results::Measurement& m) {
    return "[" + (m.low ? number(*m.low) : "-") + " .. " + (m.high ? number(*m.high) : "-") + "]";
}

void writeCase(const results::Phase& phase, const results::Measurement& m, std::ostream& out) {
    out << "    <testcase classname=\"" << xml(phase.name) << "\" name=\"" << xml(m.name) << "\">\n";
    std::string said = m.name + " = " + number(m.value) + " " + m.units + ", limits " + limits(m);
    if (m.outcome == Outcome::Unmeasured)
        out << "      <error type=\"UNMEASURED\" message=\"" << xml(m.name + " could not be measured: " + m.reason)
            << "\"/>\n";
    else if (m.outcome == Outcome::Fail)
        out << "      <failure type=\"FAIL\" message=\"" << xml(said) << "\"/>\n";
    else
        out << "      <system-out>" << xml(std::string(results::outcomeName(m.outcome)) + ": " + said)
            << "</system-out>\n";
    out << "    </testcase>\n";
}

void writeErrorCase(const std::string& classname, const std::string& name, const std::string& message,
                    std::ostream& out) {
    out << "    <testcase classname=\"" << xml(classname) << "\" name=\"" << xml(name) << "\">\n"
        << "      <error type=\"ERROR\" message=\"" << xml(message) << "\"/>\n    </testcase>\n";
}

struct Counts {
    int tests = 0, failures = 0, errors = 0, skipped = 0;
};

// A phase that stands as a case of its own: one the board failed, one not
// run, or one that could not measure and has no measurement to say so.
bool phaseCase(const results::Phase& p) {
    return p.outcome == Outcome::Error || p.outcome == Outcome::Skipped ||
           (p.outcome == Outcome::Unmeasured && p.measurements.empty());
}

Counts count(const results::RunRecord& run) {
    Counts c;
    for (const results::Phase& p : run.phases) {
        c.tests += static_cast<int>(p.measurements.size());
        for (const results::Measurement& m : p.measurements) {
            c.failures += m.outcome == Outcome::Fail;
            c.errors += m.outcome == Outcome::Unmeasured;
        }
        if (phaseCase(p)) ++c.tests, ++(p.outcome == Outcome::Skipped ? c.skipped : c.errors);
    }
    if (run.outcome == Outcome::Aborted) ++c.tests, ++c.errors;
    return c;
}

void writeSuite(const results::RunRecord& run, std::ostream& out) {
    Counts c = count(run);
    out << "  <testsuite name=\"" << xml(run.serial + " " + run.planName) << "\" tests=\"" << c.tests
        << "\" failures=\"" << c.failures << "\" errors=\"" << c.errors << "\" skipped=\"" << c.skipped << "\" timestamp=\""
        << xml(run.startedAt) << "\" time=\"" << number(secondsBetween(run.startedAt, run.endedAt))
        << "\" hostname=\"" << xml(run.station) << "\">\n    <properties>\n";
    const std::pair<const char*, std::string> props[] = {
        {"serial", run.serial}, {"station", run.station}, {"plan", run.planName}, {"plan_sha256", run.planHash},
        {"run_id", run.id},     {"outcome", std::string(results::outcomeName(run.outcome))},
        {"board", run.boardName}, {"slot", std::to_string(run.slot)}};
    for (const auto& [name, value] : props)
        out << "      <property name=\"" << name << "\" value=\"" << xml(value) << "\"/>\n";
    out << "    </properties>\n";
    for (const results::Phase& p : run.phases) {
        for (const results::Measurement& m : p.measurements) writeCase(p, m, out);
        if (p.outcome == Outcome::Skipped) {
            out << "    <testcase classname=\"" << xml(p.name) << "\" name=\"" << xml(p.name) << "\">\n"
                << "      <skipped message=\"" << xml(p.errorText) << "\"/>\n    </testcase>\n";
        } else if (phaseCase(p)) {
            std::string code = p.errorCode ? "board code " + std::to_string(*p.errorCode) + ": " : "";
            writeErrorCase(p.name, p.name, code + p.errorText, out);
        }
    }
    if (run.outcome == Outcome::Aborted) writeErrorCase("run", "run", "the run was stopped before its end", out);
    out << "  </testsuite>\n";
}

// Days since 1970-01-01 of a civil date.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // The year is taken to start in March, which puts the leap day at its end. 1970-01-01 becomes
    // year 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The -3 wraps as an unsigned number, but the sum wraps back: March gives 0, January 10.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool parseTime(const std::string& s, double& seconds) {
    int y, mo, d, h, mi, sec, ms;
    // All seven numbers must be read, so a time without milliseconds is refused.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &y, &mo, &d, &h, &mi, &sec, &ms) != 7) return false;
    long long days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    seconds = static_cast<double>(days * 86400 + h * 3600 + mi * 60 + sec) + ms / 1000.0;
    return true;
}

}  // namespace

double secondsBetween(const std::string& from, const std::string& to) {
    double a = 0, b = 0;
    // A time that does not parse, such as an empty endedAt, makes the duration 0.
    if (!parseTime(from, a) || !parseTime(to, b)) return 0;
    return b - a;
}

void writeJunit(const std::vector<results::RunRecord>& runs, std::ostream& out) {
    Counts all;
    for (const results::RunRecord& r : runs) {
        Counts c = count(r);
        all.tests += c.tests, all.failures += c.failures, all.errors += c.errors, all.skipped += c.skipped;
    }
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"zorvcap test\" tests=\"" << all.tests
        << "\" failures=\"" << all.failures << "\" errors=\"" << all.errors << "\" skipped=\"" << all.skipped
        << "\">\n";
    for (const results::RunRecord& r : runs) writeSuite(r, out);
    out << "</testsuites>\n";
}

}  // namespace zorvcap::moduletest
