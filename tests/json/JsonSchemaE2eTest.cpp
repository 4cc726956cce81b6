// Every line the command line prints with --json, in runs that reach every
// kind of event, against the schema written in docs/json.md: each line one
// object with a known type, every field of that type present with its kind,
// no field the schema does not name.

#include "package/PackageWriter.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/ScratchDir.h"
#include "usb/SocketBackend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace tavro::test {
namespace {

struct Field {
    std::string kind;  // string, integer, boolean, array, object
    bool nullable = false;
    bool optional = false;
};
using Schema = std::map<std::string, std::map<std::string, Field>>;

// The "### `type`" sections of docs/json.md and the rows of their tables.
Schema ReadSchema()
{
    std::ifstream in(std::string(TAVRO_SOURCE_DIR) + "/docs/json.md");
    const std::regex section(R"(^### `([a-z]+)`)");
    const std::regex row(R"(^\| `([A-Za-z]+)` \| ([a-z ,]+) \|)");
    Schema schema;
    std::string type, line;
    std::smatch match;
    while (std::getline(in, line)) {
        if (std::regex_search(line, match, section)) {
            type = match[1];
            schema[type];
        } else if (!type.empty() && std::regex_search(line, match, row)) {
            const std::string kind = match[2];
            Field field;
            field.kind = kind.substr(0, kind.find_first_of(" ,"));
            field.nullable = kind.find("or null") != std::string::npos;
            field.optional = kind.find("optional") != std::string::npos;
            schema[type][match[1]] = field;
        }
    }
    return schema;
}

bool HasKind(const QJsonValue& value, const Field& field)
{
    if (value.isNull())
        return field.nullable;
    if (field.kind == "string")
        return value.isString();
    if (field.kind == "boolean")
        return value.isBool();
    if (field.kind == "array")
        return value.isArray();
    if (field.kind == "object")
        return value.isObject();
    if (field.kind == "integer")
        return value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger());
    return false;
}

// Problems of one line; empty when it follows the schema. Adds the fields it
// holds to `seen` as "type.field".
std::string Check(const Schema& schema, const std::string& line, std::string& type, std::set<std::string>& seen)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return "not one JSON object";
    const QJsonObject object = document.object();
    type = object.value("type").toString().toStdString();
    const auto known = schema.find(type);
    if (known == schema.end())
        return "type \"" + type + "\" is not in docs/json.md";
    std::string problems;
    for (const auto& [name, field] : known->second) {
        const QJsonValue value = object.value(QString::fromStdString(name));
        if (value.isUndefined()) {
            if (!field.optional)
                problems += " missing " + name + ";";
        } else if (!HasKind(value, field)) {
            problems += " " + name + " is not " + field.kind + ";";
        }
    }
    for (const QString& key : object.keys()) {
        if (key != "type" && !known->second.contains(key.toStdString()))
            problems += " unknown field " + key.toStdString() + ";";
        seen.insert(type + "." + key.toStdString());
    }
    return problems;
}

class JsonSchema : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& parts)
    {
        PackageContents contents{"TAVRO-9", "2.1.0", {"PATTERN", "KIT", ""}, {}};
        uint8_t seed = 1;
        for (const auto& [tag, config] : parts)
            contents.parts.push_back({tag, config, Pattern(tag == "A2" ? 40000 : 20000, seed++), {}, {}});
        const auto path = temp.Path(name);
        std::string error;
        EXPECT_TRUE(WritePackage(path, contents, &error)) << error;
        return path.string();
    }
    static std::vector<uint8_t> Demo(const std::string& name)
    {
        return ReadFileBytes(std::filesystem::path(TAVRO_SOURCE_DIR) / "examples" / "demo" / name);
    }
    // Every line of a run's output, kept with the command that printed it.
    void Collect(const std::vector<std::string>& args, uint64_t timeoutMs = 60000)
    {
        const ProcessResult run = RunProcess(TAVRO_CLI_PATH, args, timeoutMs);
        EXPECT_FALSE(run.timedOut);
        std::string command;
        for (const std::string& arg : args)
            command += arg + " ";
        for (size_t start = 0; start < run.out.size();) {
            const size_t end = run.out.find('\n', start);
            lines.push_back({command, run.out.substr(start, end - start)});
            start = end == std::string::npos ? run.out.size() : end + 1;
        }
        EXPECT_TRUE(run.err.empty()) << command << ": " << run.err;  // with --json nothing goes elsewhere
    }

    ScratchDir temp{"tavro-json"};
    std::vector<std::pair<std::string, std::string>> lines;
};

TEST_F(JsonSchema, EveryLineOfEveryCommandFollowsTheSchema)
{
    const Schema schema = ReadSchema();
    ASSERT_GE(schema.size(), 10u) << "docs/json.md lost its tables";

    const std::string three = Write("three.DAT", {{"A1", Demo("A1.ini")}, {"A2", Demo("A2.ini")}, {"C1", Demo("C1.ini")}});
    // Without a flash model the A2 part asks whether to go on.
    std::string a2 = std::string(reinterpret_cast<const char*>(Demo("A2.ini").data()), Demo("A2.ini").size());
    a2.replace(a2.find("[Flash Modle]"), std::string("[Flash Modle]\nAM29LV400").size(), "");
    const std::string asks = Write("asks.DAT", {{"A2", std::vector<uint8_t>(a2.begin(), a2.end())}});
    const std::string sockets = temp.Path("sockets").string();
    const std::string empty = temp.Path("none").string();
    std::filesystem::create_directory(empty);
    WriteFileBytes(temp.Path("C1.ini"), Demo("C1.ini"));
    WriteFileBytes(temp.Path("data.bin"), Pattern(1000, 9));

    Collect({"pack", "-o", temp.Path("packed.DAT").string(), "--model", "M", "--version", "1", "--part",
             "C1:" + temp.Path("C1.ini").string() + ":" + temp.Path("data.bin").string(), "--json"});
    Collect({"info", three, "--json"});
    Collect({"verify", three, "-j"});
    Collect({"extract", three, "--part", "2", "--out", temp.Path("out").string(), "--json"});
    Collect({"info", temp.Path("missing.DAT").string(), "--json"});
    Collect({"flash", three, "--dry-run", "--json"});
    Collect({"flash", three, "--virtual", empty, "--wait=0.2", "--json"});
    Collect({"flash", "--no-such-option", "--json"});
    {
        ChildProcess sim(TAVRO_SIM_PATH, {"--dir", sockets, "--erase-ms", "20"});
        ASSERT_TRUE(WaitUntil([&] { return sim.Out().find("serving") != std::string::npos; })) << sim.Err();
        Collect({"devices", "--virtual", sockets, "--json"});
        Collect({"flash", three, "--virtual", sockets, "--json"});
        Collect({"flash", asks, "--virtual", sockets, "--json"});
    }
    {
        // Several at once, one of them failing in the middle of its A2 part.
        const std::string several = temp.Path("several").string();
        ChildProcess sim(TAVRO_SIM_PATH, {"--dir", several, "--count", "2", "--erase-ms", "20", "--fault-serial",
                                          "SIM0002", "--fault", "a2.pack_data:5:corrupt=0"});
        ASSERT_TRUE(WaitUntil([&] { return sim.Out().find("serving") != std::string::npos; })) << sim.Err();
        Collect({"flash", three, "--virtual", several, "--all", "--yes", "--json"});
        Collect({"flash", asks, "--virtual", several, "--all", "--yes", "--json"});
        // One held by another program: the list tells it apart.
        SocketBackend other(several);
        const auto found = other.Enumerate(0x1209, 0x7A70);
        ASSERT_FALSE(found.empty());
        const auto held = other.Open(found.front(), nullptr);
        ASSERT_TRUE(held);
        Collect({"devices", "--virtual", several, "--json"});
    }

    std::set<std::string> seen;
    for (const auto& [command, line] : lines) {
        std::string type;
        const std::string problems = Check(schema, line, type, seen);
        EXPECT_TRUE(problems.empty()) << command << "\n  " << line << "\n  " << problems;
    }
    // The runs reach every type and every field the schema names, optional
    // ones included, so none of it is stale.
    for (const auto& [type, fields] : schema) {
        EXPECT_TRUE(seen.contains(type + ".type")) << "no run printed a line of type " << type;
        for (const auto& [name, field] : fields)
            EXPECT_TRUE(seen.contains(type + "." + name)) << "no run printed " << type << "." << name;
    }
}

} // namespace
} // namespace tavro::test
