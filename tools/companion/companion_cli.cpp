#include <chrono>
#include <cstdlib>
#include <exception>
#include <ostream>

#include "tools/companion/companion.h"
#include "tools/companion/interrupt.h"
#include "tools/companion/recording.h"
#include "tools/companion/watch.h"

namespace morvane::companion {
namespace {

void Usage(std::ostream& err) {
    err << "usage: morvane-companion [--name NAME] COMMAND\n"
           "  dump                    every field of the block with its offset\n"
           "  set FIELD=VALUE ...     write fields (hmd., left., right. prefix the records)\n"
           "  clear                   zero all 512 bytes\n"
           "  watch [--once]          live view of the whole block until Ctrl-C; --once prints\n"
           "                          one frame after sampling for a second\n"
           "  watch FIELD [SECONDS]   print FIELD every 100 ms, 10 s unless told\n"
           "  fields                  the field names, offsets and types\n"
           "  record FILE [--rate HZ] [--seconds S]\n"
           "                          snapshots of all 512 bytes, 1000 a second unless told,\n"
           "                          until Ctrl-C or S seconds, into FILE\n"
           "  replay FILE [--speed X] [--loop]\n"
           "                          writes a recording back with its timing (X times as\n"
           "                          fast); hapticAmplitude stays the driver's\n"
           "NAME defaults to Local\\Velyra. On Linux the block stays in /dev/shm after\n"
           "every process has left; on Windows it lives only while some process holds it.\n";
}

int Watch(Block& block, const std::string& fieldName, const std::string& seconds, std::ostream& out,
          std::ostream& err) {
    const Field* field = FindField(fieldName);
    if (field == nullptr) {
        err << "no field '" << fieldName << "'\n";
        return 2;
    }
    char* end = nullptr;
    const double duration = std::strtod(seconds.c_str(), &end);
    if (seconds.empty() || *end != '\0' || !(duration >= 0.0) || duration > 86400.0) {
        err << "'" << seconds << "' is no number of seconds\n";
        return 2;
    }
    const auto period = std::chrono::milliseconds(100);
    const auto samples = static_cast<long>(duration * 10.0);
    auto next = std::chrono::steady_clock::now();
    ProviderData data;
    CatchInterrupt();
    for (long i = 0; i <= samples && !Interrupted(); ++i) {
        block.FollowName(period / 2);
        out << static_cast<double>(i) / 10.0 << " s  " << field->name << " = "
            << (block.Read(data) ? ReadField(data, *field) : "? (block shorter than 512 bytes: waiting)") << std::endl;
        next += period;
        if (i < samples) {
            SleepUntil(next);
        }
    }
    return 0;
}

// The value after rest[i], parsed by `parse`; a message and false otherwise.
bool OptionValue(const std::vector<std::string>& rest, std::size_t& i, bool (*parse)(const std::string&, double&),
                 double& value, std::ostream& err) {
    if (i + 1 >= rest.size()) {
        err << "morvane-companion: " << rest[i] << " needs a value\n";
        return false;
    }
    ++i;
    if (!parse(rest[i], value)) {
        err << "morvane-companion: '" << rest[i] << "' is no value for " << rest[i - 1] << '\n';
        return false;
    }
    return true;
}

int Record(const std::string& name, const std::vector<std::string>& rest, std::ostream& out, std::ostream& err) {
    double rate = 1000.0;
    double seconds = 0.0;  // until Ctrl-C
    for (std::size_t i = 2; i < rest.size(); ++i) {
        if (rest[i] == "--rate") {
            if (!OptionValue(rest, i, ParseRate, rate, err)) {
                return 2;
            }
        } else if (rest[i] == "--seconds") {
            if (!OptionValue(rest, i, ParseSeconds, seconds, err)) {
                return 2;
            }
        } else {
            Usage(err);
            return 2;
        }
    }
    Block block(name, Block::Access::AttachOnly);
    return RecordBlock(block, rest[1], rate, seconds, out, err);
}

int Replay(const std::string& name, const std::vector<std::string>& rest, std::ostream& out, std::ostream& err) {
    double speed = 1.0;
    bool loop = false;
    for (std::size_t i = 2; i < rest.size(); ++i) {
        if (rest[i] == "--speed") {
            if (!OptionValue(rest, i, ParseSpeed, speed, err)) {
                return 2;
            }
        } else if (rest[i] == "--loop") {
            loop = true;
        } else {
            Usage(err);
            return 2;
        }
    }
    // The whole file is checked before the block is touched.
    Recording recording;
    std::string error;
    if (!ReadRecording(rest[1], recording, error)) {
        err << "morvane-companion: " << error << "; nothing was written to the block\n";
        return 1;
    }
    if (!recording.warning.empty()) {
        err << "morvane-companion: " << recording.warning << '\n';
    }
    Block block(name);
    return ReplayRecording(recording, block, speed, loop, out, err);
}

}  // namespace

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal) {
    std::string name = kProviderBlockName;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--name" && i + 1 < args.size()) {
            name = args[++i];
        } else if (args[i] == "--help" || args[i] == "-h") {
            Usage(out);
            return 0;
        } else {
            rest.push_back(args[i]);
        }
    }
    if (rest.empty()) {
        Usage(err);
        return 2;
    }
    const std::string& command = rest[0];
    if (command == "fields") {
        for (const Field& field : Fields()) {
            out << field.offset << ' ' << TypeName(field.type) << ' ' << field.name << '\n';
        }
        return 0;
    }
    if (command != "dump" && command != "set" && command != "clear" && command != "watch" && command != "record" &&
        command != "replay") {
        Usage(err);
        return 2;
    }
    try {
        if ((command == "record" || command == "replay") && (rest.size() < 2 || rest[1].rfind("--", 0) == 0)) {
            Usage(err);
            return 2;
        }
        if (command == "record") {
            return Record(name, rest, out, err);
        }
        if (command == "replay") {
            return Replay(name, rest, out, err);
        }
        // Watching must not make a block where the companion has none.
        Block block(name, command == "watch" ? Block::Access::AttachOnly : Block::Access::CreateOrAttach);
        if (command == "dump" && rest.size() == 1) {
            ProviderData data;
            if (!block.Read(data)) {
                err << "morvane-companion: " << ShortBlockMessage(block) << '\n';
                return 1;
            }
            out << DumpTable(data);
            return 0;
        }
        if (command == "clear" && rest.size() == 1) {
            if (!block.Clear()) {
                err << "morvane-companion: " << ShortBlockMessage(block) << "; nothing was written\n";
                return 1;
            }
            return 0;
        }
        if (command == "set" && rest.size() > 1) {
            // Check every assignment before writing any of them.
            ProviderData staged{};
            std::string error;
            for (std::size_t i = 1; i < rest.size(); ++i) {
                if (!Assign(staged, rest[i], error)) {
                    err << error << '\n';
                    return 2;
                }
            }
            // Only the assigned fields' bytes are written, each in one write.
            for (std::size_t i = 1; i < rest.size(); ++i) {
                const Field& field = *FindField(rest[i].substr(0, rest[i].find('=')));
                Assign(staged, rest[i], error);
                if (!block.Write(staged, field.offset, FieldSize(field.type))) {
                    err << "morvane-companion: " << ShortBlockMessage(block) << "; nothing from " << rest[i]
                        << " on was written\n";
                    return 1;
                }
            }
            return 0;
        }
        if (command == "watch" && (rest.size() == 1 || (rest.size() == 2 && rest[1] == "--once"))) {
            return WatchBlock(block, rest.size() == 2, terminal, out);
        }
        if (command == "watch" && (rest.size() == 2 || rest.size() == 3)) {
            return Watch(block, rest[1], rest.size() == 3 ? rest[2] : "10", out, err);
        }
    } catch (const std::exception& failure) {
        err << "morvane-companion: " << failure.what() << '\n';
        return 1;
    }
    Usage(err);
    return 2;
}

}  // namespace morvane::companion
