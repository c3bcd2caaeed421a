/*
 * Turns a sequence file into steps that carry the arguments of an ordinary command line.
 * LoadSequenceFile reads the text and ParseSequence checks the top level, then hands each step to
 * ParseStep, which is driven by the table in Kinds. That table says which keys a step may have,
 * their types, and how each adds its arguments; pause, prompt and inline limits are handled in
 * code instead. A bad value is thrown as a Problem and caught in ParseSequence, so the first one
 * found ends the parse and becomes the result's Error.
 */
#include "cli/sequence.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kelvaro::cli {

namespace {

using Json = nlohmann::json;

// Thrown by the checks below with the place in the file and what is wrong there. It does not
// derive from std::exception, so a handler for that would miss it.
struct Problem {
    std::string text;
};

// The forms a key's value can have. A new one needs a case both in TypeName, for the message, and
// in HasType, for the test.
enum class Type { Text, Number, Whole, Flag, Texts, Wholes, Object };

const char* TypeName(Type type) {
    switch (type) {
        case Type::Text:
            return "a string";
        case Type::Number:
            return "a number";
        case Type::Whole:
            return "a whole number";
        case Type::Flag:
            return "true or false";
        case Type::Texts:
            return "an array of strings";
        case Type::Wholes:
            return "an array of whole numbers";
        case Type::Object:
            return "an object";
    }
    return "";
}

bool HasType(const Json& value, Type type) {
    switch (type) {
        case Type::Text:
            return value.is_string();
        case Type::Number:
            return value.is_number();
        case Type::Whole:
            // Goes by how the number was written: 3 is a whole number, 3.0 is not.
            return value.is_number_integer();
        case Type::Flag:
            return value.is_boolean();
        case Type::Texts:
            // An empty array passes, since all_of is true when there is nothing to test. The same
            // holds for Wholes below.
            return value.is_array() &&
                   std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
        case Type::Wholes:
            return value.is_array() &&
                   std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_number_integer(); });
        case Type::Object:
            return value.is_object();
    }
    return false;
}

// A number as the command line would take it.
std::string NumberText(const Json& value) {
    // Keeps JSON's spelling with a decimal point, whatever the locale: 0.5 becomes "0.5".
    return value.dump();
}

// One key of a step: its type, whether it must be there, and the arguments it adds.
struct Key {
    const char* name;
    Type type;
    bool required;
    bool path;  // relative to the sequence's folder
    // Null for the keys that ParseStep handles itself: seconds, text and limits. Calling an empty
    // std::function throws, so another key without one needs its own branch there.
    std::function<void(const Json& value, std::vector<std::string>& args)> add;
};

// Makes an adder that puts the option and its value in as two arguments: Option("--count") with 5
// gives "--count", "5". Just the pointer is captured, so it must outlive the table, as a string
// literal does.
std::function<void(const Json&, std::vector<std::string>&)> Option(const char* option) {
    return [option](const Json& v, std::vector<std::string>& args) {
        args.emplace_back(option);
        args.push_back(v.is_string() ? v.get<std::string>() : NumberText(v));
    };
}
// False adds nothing, so it has the same effect as leaving the key out.
std::function<void(const Json&, std::vector<std::string>&)> Switch(const char* option) {
    return [option](const Json& v, std::vector<std::string>& args) {
        if (v.get<bool>()) args.emplace_back(option);
    };
}
// Adds the bare value, so its place among the arguments gives it its meaning; that place comes
// from the order of the keys in Kinds.
void Positional(const Json& v, std::vector<std::string>& args) {
    args.push_back(v.get<std::string>());
}

struct Kind {
    // The words that start the arguments. Options may be among them, as the --yes of "config
    // apply", which answers its question in advance. Empty for pause and prompt, which are no
    // commands.
    std::vector<std::string> command;
    // ParseStep walks these in order, so positional keys must stand in the order the command
    // expects.
    std::vector<Key> keys;
};

const std::map<std::string, Kind>& Kinds() {
    // Built on the first call and kept for the life of the program, so references and iterators
    // into it stay valid.
    static const std::map<std::string, Kind> kinds = {
        {"detect", {{"detect"}, {}}},
        {"status", {{"status"}, {}}},
        {"verify", {{"verify"}, {{"file", Type::Text, true, true, Positional}}}},
        {"config apply",
         {{"--yes", "config", "apply"},
          {{"file", Type::Text, true, true, Positional}, {"force", Type::Flag, false, false, Switch("--force")}}}},
        {"calibrate",
         {{"calibrate"},
          {{"applied", Type::Text, true, true, Option("--applied")},
           {"cells", Type::Wholes, false, false,
            [](const Json& v, std::vector<std::string>& args) {
                // The list becomes a single argument: [1, 2, 5] gives "--cells", "1,2,5".
                std::string list;
                for (const Json& c : v) list += (list.empty() ? "" : ",") + NumberText(c);
                args.emplace_back("--cells");
                args.push_back(list);
            }},
           {"maxOffset", Type::Whole, false, false, Option("--max-offset")},
           {"partition", Type::Text, false, false, Option("--partition")},
           {"saveConfig", Type::Text, false, true, Option("--save-config")}}}},
        {"check",
         {{"check"},
          {{"limits", Type::Object, false, false, nullptr},
           {"limitsFile", Type::Text, false, true, Option("--limits")},
           {"partition", Type::Text, false, false, Option("--partition")}}}},
        {"params set",
         {{"params", "set"},
          {{"settings", Type::Object, true, false,
            [](const Json& v, std::vector<std::string>& args) {
                // Gives name and value by turns. Json keeps its objects sorted by key, so the
                // pairs come in the order of their names, not in the order of the file.
                for (const auto& [name, value] : v.items()) {
                    args.push_back(name);
                    args.push_back(value.is_string() ? value.get<std::string>() : NumberText(value));
                }
            }}}}},
        {"write",
         {{"write"},
          {{"device", Type::Text, true, false, Positional},
           {"register", Type::Text, true, false, Positional},
           {"bytes", Type::Texts, true, false,
            [](const Json& v, std::vector<std::string>& args) {
                // Each byte is an argument of its own, after the device and the register because
                // those keys stand before this one.
                for (const Json& b : v) args.push_back(b.get<std::string>());
            }},
           {"verify", Type::Flag, false, false,
            [](const Json& v, std::vector<std::string>& args) {
                // Reading back is the default of write, so just false needs an option.
                if (!v.get<bool>()) args.emplace_back("--no-verify");
            }}}}},
        {"patch",
         {{"patch"},
          {{"in", Type::Text, true, true, Option("--in")},
           {"out", Type::Text, true, true, Option("--out")},
           {"config", Type::Text, false, true, Option("--config")}}}},
        {"monitor",
         {{"monitor"},
          {{"count", Type::Whole, false, false, Option("--count")},
           {"interval", Type::Number, false, false, Option("--interval")},
           {"duration", Type::Number, false, false, Option("--duration")},
           {"csv", Type::Text, false, true, Option("--csv")},
           {"append", Type::Flag, false, false, Switch("--append")},
           {"celsius", Type::Flag, false, false, Switch("--celsius")},
           {"status", Type::Flag, false, false, Switch("--status")},
           {"keepGoing", Type::Flag, false, false, Switch("--keep-going")},
           {"partition", Type::Text, false, false, Option("--partition")}}}},
        {"sleep", {{"sleep"}, {}}},
        {"pause", {{}, {{"seconds", Type::Number, true, false, nullptr}}}},
        {"prompt", {{}, {{"text", Type::Text, true, false, nullptr}}}},
    };
    return kinds;
}

// Absolute paths stay as they are, and so do all paths when the folder is unknown. Otherwise
// "../cfg/a.json" in folder "line" becomes "cfg/a.json"; the dots are removed from the text alone,
// without looking at the disk.
std::string Resolve(const std::string& folder, const std::string& path) {
    if (path.empty() || std::filesystem::path(path).is_absolute() || folder.empty()) return path;
    return (std::filesystem::path(folder) / path).lexically_normal().string();
}

// check's inline limits as the options that give them.
void LimitArgs(const Json& limits, const std::string& where, std::vector<std::string>& args) {
    // Named references, not a structured binding: clang 14 cannot capture one in a lambda.
    for (const auto& item : limits.items()) {
        const std::string& key = item.key();
        const Json& value = item.value();
        const std::string at = where + " / " + key;
        const auto window = [&](const char* option) {
            // Both bounds must be there, and the size test refuses a third key, so a misspelt
            // extra is reported instead of ignored.
            if (!value.is_object() || !value.contains("min") || !value.contains("max") || value.size() != 2 ||
                !value["min"].is_number() || !value["max"].is_number())
                throw Problem{at + ": must be {\"min\": NUMBER, \"max\": NUMBER}"};
            args.emplace_back(option);
            // The two bounds share one argument: min 3.0 and max 3.6 give "3.0:3.6".
            args.push_back(NumberText(value["min"]) + ":" + NumberText(value["max"]));
        };
        const auto number = [&](const char* option) {
            if (!value.is_number()) throw Problem{at + ": must be a number"};
            args.emplace_back(option);
            args.push_back(NumberText(value));
        };
        const auto onOff = [&](const char* option) {
            // A value that is no string differs from both texts and is refused here, so the get
            // below cannot meet another type.
            if (value != "on" && value != "off") throw Problem{at + ": must be \"on\" or \"off\""};
            args.emplace_back(option);
            args.push_back(value.get<std::string>());
        };
        if (key == "cell")
            window("--cell");
        else if (key == "temp")
            window("--temp");
        else if (key == "spreadMax")
            number("--spread-max");
        else if (key == "sumTolerance")
            number("--sum-tolerance");
        else if (key == "lamps") {
            // The option takes no value, so the one permitted word is checked here and then
            // dropped.
            if (value != "green") throw Problem{at + ": must be \"green\""};
            args.emplace_back("--lamps");
        } else if (key == "fets")
            onOff("--fets");
        else if (key == "dfet")
            onOff("--dfet");
        else if (key == "cfet")
            onOff("--cfet");
        else
            throw Problem{at + ": unknown limit"};
    }
}

// Goes over the step twice: first through the keys it has, to refuse unknown ones, then through
// the keys its kind defines, to check the values and build the arguments. Throws Problem at the
// first fault.
SequenceStep ParseStep(const Json& step, size_t index, const std::string& folder) {
    // Counted from 0, as in the JSON array: the second step is reported as "steps / 1".
    const std::string where = "steps / " + std::to_string(index);
    if (!step.is_object()) throw Problem{where + ": must be an object"};
    if (!step.contains("step") || !step["step"].is_string()) throw Problem{where + " / step: must be a string"};
    const std::string kindName = step["step"].get<std::string>();
    const auto found = Kinds().find(kindName);
    if (found == Kinds().end()) throw Problem{where + " / step: unknown step '" + kindName + "'"};
    const Kind& kind = found->second;
    SequenceStep s;
    s.Kind = kindName;
    // Stands unless the step gives a name of its own.
    s.Name = kindName;
    // Copied, since the table is shared by the steps while the arguments below are added to this
    // one.
    s.Args = kind.command;
    for (const auto& item : step.items()) {
        const std::string& name = item.key();  // captured below, which a structured binding cannot be in clang 14
        const Json& value = item.value();
        // step, name and continue belong to every kind, so they are dealt with here and not listed
        // in the table.
        if (name == "step") continue;
        if (name == "name") {
            if (!value.is_string()) throw Problem{where + " / name: must be a string"};
            s.Name = value.get<std::string>();
            continue;
        }
        if (name == "continue") {
            if (!value.is_boolean()) throw Problem{where + " / continue: must be true or false"};
            s.Continue = value.get<bool>();
            continue;
        }
        const auto key = std::find_if(kind.keys.begin(), kind.keys.end(), [&](const Key& k) { return name == k.name; });
        if (key == kind.keys.end()) throw Problem{where + " / " + name + ": unknown key for a " + kindName + " step"};
    }
    // Following the table and not the file fixes the order of the arguments: a write step with its
    // bytes first still gives device, register, bytes.
    for (const Key& key : kind.keys) {
        const std::string at = where + " / " + key.name;
        if (!step.contains(key.name)) {
            if (key.required) throw Problem{at + ": missing"};
            continue;
        }
        // A copy, because a path is replaced by its resolved form before it is used.
        Json value = step[key.name];
        // Has to come before the get calls below, which throw a JSON exception, not a Problem, on
        // a wrong type.
        if (!HasType(value, key.type)) throw Problem{at + ": must be " + TypeName(key.type)};
        if (key.path) value = Resolve(folder, value.get<std::string>());
        if (kindName == "pause") {
            s.Seconds = value.get<double>();
            // Both ends are permitted: 3600 passes and 3600.5 does not.
            if (!(s.Seconds >= 0 && s.Seconds <= 3600)) throw Problem{at + ": must be 0 to 3600 seconds"};
        } else if (kindName == "prompt") {
            s.Text = value.get<std::string>();
        } else if (std::string(key.name) == "limits") {
            LimitArgs(value, at, s.Args);
        } else {
            // Has a function to call for each key left here, as those without one were taken by
            // the branches above.
            key.add(value, s.Args);
        }
    }
    return s;
}

}  // namespace

// On return either Value or Error is set. folder is where relative paths start; empty leaves them
// unchanged.
LoadedSequence ParseSequence(const std::string& text, const std::string& folder) {
    LoadedSequence loaded;
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& e) {
        loaded.Error = std::string("not JSON: ") + e.what();
        return loaded;
    }
    try {
        if (!json.is_object()) throw Problem{"not a JSON object"};
        // A missing format yields null, which differs from the expected text and gets the same
        // message as a wrong one.
        if (json.value("format", Json()) != kSequenceFormat)
            throw Problem{std::string("format: must be \"") + kSequenceFormat + "\""};
        if (!json.contains("version") || !json["version"].is_number_integer())
            throw Problem{"version: must be a whole number"};
        // Compared for equality, so both older and newer versions are refused.
        if (json["version"].get<int>() != kSequenceVersion)
            throw Problem{"version: " + json["version"].dump() + " is not known (this program reads version " +
                          std::to_string(kSequenceVersion) + ")"};
        Sequence sequence;
        // Besides refusing unknown keys, this ensures that name, board and config are strings if
        // present. The reads below depend on it, since value() and get() throw a JSON exception on
        // another type, which the handler for Problem would not catch.
        for (const auto& [key, value] : json.items()) {
            if (key == "format" || key == "version" || key == "steps") continue;
            if (key != "name" && key != "board" && key != "config") throw Problem{key + ": unknown key"};
            if (!value.is_string()) throw Problem{key + ": must be a string"};
        }
        sequence.Name = json.value("name", "");
        sequence.Board = json.value("board", "");
        // Keeps a real board out of the file. An empty or missing board is accepted.
        if (!sequence.Board.empty() && !sequence.Board.starts_with("sim"))
            throw Problem{"board: must be a simulated board (sim:...), the board --dry-run runs on"};
        if (json.contains("config")) sequence.ConfigFile = Resolve(folder, json["config"].get<std::string>());
        if (!json.contains("steps") || !json["steps"].is_array()) throw Problem{"steps: must be an array"};
        if (json["steps"].empty()) throw Problem{"steps: no step given"};
        for (size_t i = 0; i < json["steps"].size(); ++i)
            sequence.Steps.push_back(ParseStep(json["steps"][i], i, folder));
        // Reached when each step has parsed, so a sequence is not handed out in part.
        loaded.Value = std::move(sequence);
    } catch (const Problem& p) {
        loaded.Error = p.text;
    }
    return loaded;
}

LoadedSequence LoadSequenceFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {std::nullopt, "cannot be read"};
    std::ostringstream text;
    text << in.rdbuf();
    // The file's own folder is the base for its relative paths. For a bare file name it is empty,
    // and the paths then count from the working directory.
    LoadedSequence loaded = ParseSequence(text.str(), std::filesystem::path(path).parent_path().string());
    // Set here because ParseSequence sees just the text and the folder.
    if (loaded.Value) loaded.Value->Path = path;
    return loaded;
}

// Builds the board text from two fixed choices: "relay" with "two-chip" gives
// "sim:relay-two,quiet". Any other word in either place gives an empty string, which the caller
// has to test for.
std::string SimulatedBoardFor(const std::string& arrangement, const std::string& pack) {
    if ((arrangement != "relay" && arrangement != "direct") || (pack != "single-chip" && pack != "two-chip")) return {};
    return "sim:" + arrangement + (pack == "two-chip" ? "-two" : "-single") + ",quiet";
}

}  // namespace kelvaro::cli
