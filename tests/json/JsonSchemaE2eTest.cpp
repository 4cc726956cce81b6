// Runs of the command line that reach every kind of event that
// docs/json.schema.json describes, and every field of each: the schema holds
// nothing stale. Each run is recorded (tests/support/JsonRuns.h), so json.schema
// validates every line of them against the schema, values included.

#include "package/PackageWriter.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/ScratchDir.h"
#include "support/SimProcess.h"
#include "usb/SocketBackend.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>

namespace tavro::test {
namespace {

// The schema's event types, each with its fields: the $defs whose "type"
// property is a constant.
std::map<std::string, std::set<std::string>> ReadSchema()
{
    QFile file(TAVRO_SOURCE_DIR "/docs/json.schema.json");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject definitions = QJsonDocument::fromJson(file.readAll()).object().value("$defs").toObject();
    std::map<std::string, std::set<std::string>> schema;
    for (const QString& name : definitions.keys()) {
        const QJsonObject properties = definitions.value(name).toObject().value("properties").toObject();
        const QString type = properties.value("type").toObject().value("const").toString();
        if (type.isEmpty())
            continue;
        for (const QString& field : properties.keys())
            schema[type.toStdString()].insert(field.toStdString());
    }
    return schema;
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
    const auto schema = ReadSchema();
    ASSERT_GE(schema.size(), 10u) << "docs/json.schema.json lost its event types";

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
        SimProcess sim(sockets, {"--erase-ms", "20"});
        ASSERT_TRUE(sim.Ready()) << sim.Err();
        Collect({"devices", "--virtual", sockets, "--json"});
        Collect({"flash", three, "--virtual", sockets, "--json"});
        Collect({"flash", asks, "--virtual", sockets, "--json"});
    }
    {
        // Several at once, one of them failing in the middle of its A2 part.
        const std::string several = temp.Path("several").string();
        SimProcess sim(several, {"--count", "2", "--erase-ms", "20", "--fault-serial", "SIM0002", "--fault",
                                 "a2.pack_data:5:corrupt=0"});
        ASSERT_TRUE(sim.Ready()) << sim.Err();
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
    {
        // The station, stopped by Ctrl+C once its one instrument is done.
        const std::string bench = temp.Path("bench").string();
        SimProcess sim(bench, {"--erase-ms", "20", "--port", "1-1"});
        ASSERT_TRUE(sim.Ready()) << sim.Err();
        ChildProcess station(TAVRO_CLI_PATH, {"--virtual", bench, "station", three, "--json"});
        ASSERT_TRUE(WaitUntil([&] { return station.Out().find("\"succeeded\":1") != std::string::npos; }, 60000))
            << station.Out() << station.Err();
        ASSERT_TRUE(station.Interrupt());
        ASSERT_TRUE(station.Wait(30000));
        const std::string out = station.Out();
        for (size_t start = 0; start < out.size();) {
            const size_t end = out.find('\n', start);
            lines.push_back({"station", out.substr(start, end - start)});
            start = end == std::string::npos ? out.size() : end + 1;
        }
    }

    std::set<std::string> seen;
    for (const auto& [command, line] : lines) {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        EXPECT_TRUE(document.isObject()) << command << "\n  " << line;
        const QJsonObject object = document.object();
        const std::string type = object.value("type").toString().toStdString();
        EXPECT_TRUE(schema.contains(type)) << command << "\n  " << line;
        for (const QString& key : object.keys())
            seen.insert(type + "." + key.toStdString());
    }
    // The runs reach every type and every field the schema names, optional
    // ones included, so none of it is stale.
    for (const auto& [type, fields] : schema)
        for (const std::string& field : fields)
            EXPECT_TRUE(seen.contains(type + "." + field)) << "no run printed " << type << "." << field;
}

} // namespace
} // namespace tavro::test
