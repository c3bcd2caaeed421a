/*
 * Checks that a run's reports can be named and stored, then turns the run's document into a JSON
 * and a JUnit XML file. SerialProblem and ReportFolderProblem are the checks to make first,
 * because ReportStem joins folder and serial without testing either. WriteReports takes such a
 * stem, adds the two extensions and gets the XML from JUnitXml, where strings from the document
 * pass through Text and then Escape. The functions share no state, and the checks and WriteReports
 * return an empty string for success.
 */
#include "cli/report.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/replacement_file.h"

namespace kelvaro::cli {

namespace {

using Json = nlohmann::ordered_json;

// XML 1.0 takes no control character but tab, line feed and carriage return; they become a space.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        // char may be signed; without the cast the bytes of a UTF-8 sequence could be negative,
        // count as below 0x20 and turn into spaces.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += (u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F ? ' ' : c;
        }
    }
    return out;
}

// A string comes back without quotes and null as nothing; other values keep their JSON spelling,
// so a boolean becomes "true" or "false".
std::string Text(const Json& value) {
    return value.is_string() ? value.get<std::string>()
           : value.is_null() ? std::string()
                             : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Seconds between two of the run's UTC times ("...T22:38:41.829Z"); 0 when either is missing.
double Seconds(const Json& from, const Json& to) {
    const auto parse = [](const Json& t, double& out) {
        if (!t.is_string()) return false;
        std::tm parts{};
        int ms = 0;
        // Seven fields must be converted. The last is read as a whole number of milliseconds, so
        // it relies on three digits: ".829" is 829 ms, but ".8" would count as 8 ms.
        if (std::sscanf(t.get<std::string>().c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year, &parts.tm_mon,
                        &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &ms) != 7)
            return false;
        // std::tm counts years from 1900 and months from 0.
        parts.tm_year -= 1900;
        parts.tm_mon -= 1;
        // timegm reads the parts as UTC; mktime would apply the local time zone and its clock
        // changes.
        out = static_cast<double>(timegm(&parts)) + ms / 1000.0;
        return true;
    };
    double a = 0, b = 0;
    // An end before the start, as after the clock was set back, gives 0 rather than a negative
    // duration.
    if (!parse(from, a) || !parse(to, b) || b < a) return 0;
    return b - a;
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// Puts one message on each line, without a line feed after the last. Anything but an array gives
// an empty text.
std::string Joined(const Json& messages) {
    std::string text;
    if (messages.is_array())
        for (const Json& m : messages) text += (text.empty() ? "" : "\n") + Text(m);
    return text;
}

}  // namespace

std::string SerialProblem(const std::string& serial) {
    if (serial.empty()) return "--serial is empty";
    // size() counts bytes, so a character outside ASCII uses up more than one of the permitted
    // length.
    if (serial.size() > kMaxSerialLength)
        return "--serial is longer than " + std::to_string(kMaxSerialLength) + " characters";
    if (serial.find("..") != std::string::npos) return "--serial '" + serial + "' contains '..'";
    for (char c : serial) {
        const auto u = static_cast<unsigned char>(c);
        // Both separators are refused, as either could lead the report's path out of the folder on
        // some platform.
        if (c == '/' || c == '\\') return "--serial '" + serial + "' contains '" + std::string(1, c) + "'";
        if (u < 0x20 || u == 0x7F) return "--serial contains a control character";
    }
    return {};
}

std::string ReportFolderProblem(const std::string& folder) {
    std::error_code error;
    // The overload with an error code does not throw; a folder that is missing or cannot be
    // examined simply counts as no folder.
    if (!std::filesystem::is_directory(folder, error)) return "the report folder " + folder + " is not a folder";
    // The file a report would make, made and dropped again.
    ReplacementFile probe((std::filesystem::path(folder) / ".kelvaro-report-probe").string());
    if (!probe.IsOpen()) return "the report folder " + folder + " cannot be written";
    return {};
}

std::string ReportStem(const std::string& folder, const std::string& serial,
                       std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // Whole seconds go through gmtime_r, and the remainder is printed apart: 1829 ms gives second
    // 1 and ".829".
    const auto seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms % 1000));
    // Joining with an absolute right-hand path would discard the folder, so the serial must have
    // passed SerialProblem, which refuses slashes.
    return (std::filesystem::path(folder) / (serial + "-" + text)).string();
}

// run is const, and operator[] on a const object requires the key to exist. A caller must
// therefore supply each key read here, in the run and in its steps, with null where there is no
// value.
std::string JUnitXml(const Json& run) {
    // The totals stand in the opening tag, so the steps are counted in a pass of their own before
    // any is written.
    int failures = 0, skipped = 0;
    const Json& steps = run["steps"];
    for (const Json& step : steps) {
        const std::string result = Text(step["result"]);
        // The comparison adds 0 or 1; an interrupted step counts as a failure here, to match the
        // failure element it gets below.
        failures += result == "failed" || result == "interrupted";
        skipped += result == "skipped";
    }
    // Without a name the sequence file's stem serves: "line/pack.json" gives "pack".
    const std::string suite = run["name"].is_string() && !run["name"].get<std::string>().empty()
                                  ? run["name"].get<std::string>()
                                  : std::filesystem::path(Text(run["sequence"])).stem().string();
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuite name=\"" + Escape(suite) + "\" tests=\"" + std::to_string(steps.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\" timestamp=\"" +
           Escape(Text(run["started"])) + "\" time=\"" + SecondsText(Seconds(run["started"], run["ended"])) + "\">\n";
    xml += "  <properties>\n";
    const auto property = [&](const std::string& name, const std::string& value) {
        xml += "    <property name=\"" + Escape(name) + "\" value=\"" + Escape(value) + "\"/>\n";
    };
    property("serial", Text(run["serial"]));
    property("program", Text(run["program"]));
    property("sequence", Text(run["sequence"]));
    property("dryRun", Text(run["dryRun"]));
    // The identity's own keys become property names. A null identity has no items and adds
    // nothing.
    for (const auto& [key, value] : run["identity"].items()) property(key, Text(value));
    xml += "  </properties>\n";
    for (const Json& step : steps) {
        // Indexes start at 0 and are shown from 1, so a first step named "detect" is "1 detect".
        // The number keeps repeated steps apart.
        const std::string name = std::to_string(step["index"].get<int>() + 1) + " " + Text(step["name"]);
        xml += "  <testcase name=\"" + Escape(name) + "\" classname=\"" + Escape(suite + "." + Text(step["step"])) +
               "\" time=\"" + SecondsText(Seconds(step["started"], step["ended"])) + "\"";
        const std::string result = Text(step["result"]);
        if (result == "passed") {
            xml += "/>\n";
            continue;
        }
        xml += ">\n";
        if (result == "skipped") {
            xml += "    <skipped message=\"a step before it failed or the run was interrupted\"/>\n";
        } else {
            const std::string messages = Joined(step["messages"]);
            // The attribute takes just the first line, and the element's body takes them all. With
            // no line feed, find returns npos and substr gives the whole text.
            const std::string message = result == "interrupted" ? "interrupted (Ctrl-C)"
                                        : messages.empty()      ? std::string("failed")
                                                                : messages.substr(0, messages.find('\n'));
            xml += "    <failure message=\"" + Escape(message) + "\" type=\"" + Escape(result) + "\">" +
                   Escape(messages) + "</failure>\n";
        }
        xml += "  </testcase>\n";
    }
    xml += "</testsuite>\n";
    return xml;
}

std::string FileCrc32(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return {};
    uint32_t crc = 0xFFFFFFFFu;
    unsigned char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        for (size_t i = 0; i < got; ++i) {
            crc ^= buffer[i];
            // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    // fread returns 0 at the end of the file and on an error alike. The error flag tells them
    // apart and has to be read before fclose. An empty file is no error and gives "00000000".
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    if (!ok) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc ^ 0xFFFFFFFFu));
    return text;
}

std::string WriteReports(const std::string& stem, const Json& run) {
    // Collects the problems instead of returning at the first, so the XML report is still
    // attempted when the JSON one fails.
    std::string failed;
    for (const auto& [path, text] :
         {std::pair{stem + ".json", run.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"},
          std::pair{stem + ".xml", JUnitXml(run)}}) {
        // Cleared for each file, so that an old error is not quoted as the reason for this
        // failure.
        errno = 0;
        if (!ReplaceFileContents(path, text))
            failed += (failed.empty() ? "" : "; ") + std::string("cannot write the report ") + path +
                      (errno ? std::string(": ") + std::strerror(errno) : std::string());
    }
    return failed;
}

}  // namespace kelvaro::cli
