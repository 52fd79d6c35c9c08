/*
 * Turns the argument words into one of seven commands on the shared block and every refusal into a
 * message and an exit code. RunCommand answers help and catches exceptions; inside it, Run finds
 * the command, checks its options and operands, and hands over to the function that does the work.
 * Checks come before the block is opened, so a mistyped command line neither creates nor changes a
 * block. The Commands() table feeds the lookup, the option parsing and the usage messages.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <ostream>

#include "tools/cli/arguments.h"
#include "tools/companion/companion.h"
#include "tools/companion/interrupt.h"
#include "tools/companion/recording.h"
#include "tools/companion/watch.h"

namespace morvane::companion {
namespace {

// RunCommand passes the normal output stream here, since asked-for help is a result and not an
// error. The defaults quoted in the text are set in Watch, Record and Run, and have to be changed
// along with them.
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

constexpr const char* kProgram = "morvane-companion";

// One row of the command table. The synopsis begins with a space because it is glued directly to
// the name, and an option with an empty argument is a flag.
struct Command {
    const char* name;
    const char* synopsis;  // what follows the command's name
    std::vector<cli::OptionSpec> options;
};

// A new row also needs its branch in Run. A name that no branch there matches falls through to the
// watch code at the end.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"dump", "", {}},
        {"set", " FIELD=VALUE ...", {}},
        {"clear", "", {}},
        {"watch", " [--once] or watch FIELD [SECONDS]", {{"--once", ""}}},
        {"fields", "", {}},
        {"record", " FILE [--rate HZ] [--seconds S]", {{"--rate", "HZ"}, {"--seconds", "S"}}},
        {"replay", " FILE [--speed X] [--loop]", {{"--speed", "X"}, {"--loop", ""}}},
    };
    return commands;
}

std::string CommandList() {
    std::vector<std::string> names;
    for (const Command& command : Commands()) {
        names.push_back(command.name);
    }
    return cli::JoinAnd(names);
}

// "record takes FILE [--rate HZ] [--seconds S]".
cli::UsageError WrongOperands(const Command& command, const std::string& what) {
    // Gives, for example, "record needs a FILE: morvane-companion record FILE [--rate HZ]
    // [--seconds S]". The error is returned, not thrown, so the `throw` stays visible at the call.
    return cli::UsageError(std::string(command.name) + " " + what + ": morvane-companion " + command.name +
                           command.synopsis);
}

// Prints one field at a fixed pace. The name must already have been checked, as Run does, because
// the pointer from FindField is used without a test.
int Watch(Block& block, const std::string& fieldName, double duration, std::ostream& out) {
    const Field* field = FindField(fieldName);
    const auto period = std::chrono::milliseconds(100);
    // Ten samples a second, and the loop includes both ends: 10 seconds give 100 here and 101
    // lines, from 0 to 10. A duration of 0 prints a single line.
    const auto samples = static_cast<long>(duration * 10.0);
    auto next = std::chrono::steady_clock::now();
    ProviderData data;
    CatchInterrupt();
    for (long i = 0; i <= samples && !Interrupted(); ++i) {
        // Half the period as the interval means a pass that wakes a little early is still due a
        // check, so a restarted companion is picked up by about the next sample.
        block.FollowName(period / 2);
        // The time shown is counted from the sample number, not measured. A short block prints a
        // placeholder and the loop goes on, and endl flushes so that a pipe gets each line at
        // once.
        out << static_cast<double>(i) / 10.0 << " s  " << field->name << " = "
            << (block.Read(data) ? ReadField(data, *field) : "? (block shorter than 512 bytes: waiting)") << std::endl;
        // Advances from the planned time rather than from now, so the time spent reading and
        // printing does not add up to drift.
        next += period;
        if (i < samples) {
            SleepUntil(next);
        }
    }
    return 0;
}

int Record(const std::string& name, const std::string& path, const cli::ParsedArguments& parsed, std::ostream& out,
           std::ostream& err) {
    const std::string* rate = parsed.Value("--rate");
    const std::string* seconds = parsed.Value("--seconds");
    // Without --seconds, until Ctrl-C.
    const double rateHz = rate != nullptr ? cli::ParseNumber("--rate", *rate, kRecordRate) : 1000.0;
    // Both numbers are parsed before the block is opened, so a bad option is reported even when no
    // companion is running.
    const double duration = seconds != nullptr ? cli::ParseNumber("--seconds", *seconds, kRecordSeconds) : 0.0;
    // Attaches only: a recording of a block made here would hold nothing from a companion.
    Block block(name, Block::Access::AttachOnly);
    return RecordBlock(block, path, rateHz, duration, out, err);
}

int Replay(const std::string& name, const std::string& path, const cli::ParsedArguments& parsed, std::ostream& out,
           std::ostream& err) {
    const std::string* speed = parsed.Value("--speed");
    const double factor = speed != nullptr ? cli::ParseNumber("--speed", *speed, kReplaySpeed) : 1.0;
    // The whole file is checked before the block is touched.
    Recording recording;
    std::string error;
    // An unreadable recording counts as a failure, not a usage error, since the command line
    // itself was well formed.
    if (!ReadRecording(path, recording, error)) {
        return cli::Refuse(err, kProgram, error + "; nothing was written to the block", cli::kFailure);
    }
    // A warning does not stop the replay. It goes to the error stream, apart from the command's
    // own output.
    if (!recording.warning.empty()) {
        err << kProgram << ": " << recording.warning << '\n';
    }
    // Uses the default access, which creates a missing block, so a replay can take the companion's
    // place when none is running.
    Block block(name);
    return ReplayRecording(recording, block, factor, parsed.Has("--loop"), out, err);
}

// Expects assignments that Run has already tried with Assign. That is why the field is
// dereferenced unchecked and Assign's result is not looked at.
int Set(const Block& block, const std::vector<std::string>& assignments, std::ostream& err) {
    // Only the assigned fields' bytes are written, each in one write.
    ProviderData staged{};
    std::string error;
    for (const std::string& assignment : assignments) {
        const Field& field = *FindField(assignment.substr(0, assignment.find('=')));
        Assign(staged, assignment, error);
        // Sends only this field's bytes, so ipd=0.063 writes four bytes and leaves what others put
        // elsewhere in the block. Assignments before a failed one stay written, which is why the
        // message names the first that was not.
        if (!block.Write(staged, field.offset, FieldSize(field.type))) {
            return cli::Refuse(err, kProgram,
                               ShortBlockMessage(block) + "; nothing from " + assignment + " on was written",
                               cli::kFailure);
        }
    }
    return 0;
}

// The block's name from the options before the command, and the command's
// position; throws UsageError for anything else there.
std::size_t FindCommand(const std::vector<std::string>& args, std::string& name) {
    std::size_t i = 0;
    // A lone "-" stops the loop and is taken as the command word. For "--name X dump" the first
    // pass consumes two words and the result is 2.
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        // Tested first with a value present, so the bare "--name" branch further down is reached
        // only when it is the last word.
        if (args[i] == "--name" && i + 1 < args.size()) {
            name = args[++i];
        } else if (args[i].rfind("--name=", 0) == 0) {
            name = args[i].substr(7);
        } else if (args[i] == "--name") {
            throw cli::UsageError("--name needs a value: --name NAME");
        } else {
            // Cuts the word at '=' so that "--nam=x" is reported as '--nam', which can then be
            // compared with the known options.
            throw cli::UsageError(cli::UnknownWord("option", args[i].substr(0, args[i].find('=')),
                                                   " before the command", {"--name", "--help"},
                                                   "only --name NAME and --help come before the command"));
        }
    }
    // Also reached with no arguments at all. Past this point the returned index is valid, and Run
    // relies on that when it uses args[at].
    if (i == args.size()) {
        throw cli::UsageError("no command; the commands are " + CommandList() + " (--help says what each does)");
    }
    return i;
}

// Works in stages: find the command, parse its options, check its operands, and only then open the
// block and act.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal) {
    std::string name = kProviderBlockName;
    const std::size_t at = FindCommand(args, name);
    const std::string& word = args[at];
    const auto command =
        std::find_if(Commands().begin(), Commands().end(), [&](const Command& c) { return word == c.name; });
    if (command == Commands().end()) {
        std::vector<std::string> names;
        for (const Command& c : Commands()) {
            names.push_back(c.name);
        }
        throw cli::UsageError(cli::UnknownWord("command", word, "", names, "the commands are " + CommandList()));
    }
    // A copy of the row's options, extended so that --name is accepted after the command too.
    std::vector<cli::OptionSpec> specs = command->options;
    specs.push_back({"--name", "NAME"});
    const cli::ParsedArguments parsed =
        cli::ParseArguments(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end()),
                            specs, std::string(" for ") + command->name);
    // The later name wins: "--name A dump --name B" opens B.
    if (const std::string* given = parsed.Value("--name")) {
        name = *given;
    }
    const std::vector<std::string>& operands = parsed.operands;
    const std::string which = command->name;

    if (which == "dump" || which == "clear" || which == "fields") {
        if (!operands.empty()) {
            throw WrongOperands(*command, "takes nothing more, got '" + operands[0] + "'");
        }
    } else if (which == "record" || which == "replay") {
        if (operands.size() != 1) {
            throw WrongOperands(*command,
                                operands.empty() ? "needs a FILE" : "takes one FILE, got '" + operands[1] + "' too");
        }
    } else if (which == "set") {
        if (operands.empty()) {
            throw WrongOperands(*command, "needs at least one FIELD=VALUE");
        }
        // Every assignment is checked before any is written.
        ProviderData staged{};
        std::string error;
        for (const std::string& assignment : operands) {
            if (!Assign(staged, assignment, error)) {
                throw cli::UsageError(error);
            }
        }
    }
    double watchSeconds = 10.0;
    if (which == "watch") {
        // The count is tested first in the message as well, because operands[2] exists only when
        // there are more than two.
        if (operands.size() > 2 || (!operands.empty() && parsed.Has("--once"))) {
            throw WrongOperands(*command, operands.size() > 2
                                              ? "takes at most FIELD and SECONDS, got '" + operands[2] + "' too"
                                              : "--once is for the whole block, not FIELD");
        }
        if (!operands.empty() && FindField(operands[0]) == nullptr) {
            throw cli::UsageError(NoFieldMessage(operands[0]));
        }
        if (operands.size() == 2) {
            // The minimum itself is allowed, so 0 seconds is valid and takes one sample.
            watchSeconds = cli::ParseNumber("SECONDS of watch", operands[1], {0.0, 86400.0});
        }
    }

    // Needs only the field table, so it is answered before any block is opened.
    if (which == "fields") {
        for (const Field& field : Fields()) {
            out << field.offset << ' ' << TypeName(field.type) << ' ' << field.name << '\n';
        }
        return 0;
    }
    if (which == "record") {
        return Record(name, operands[0], parsed, out, err);
    }
    if (which == "replay") {
        return Replay(name, operands[0], parsed, out, err);
    }
    // Watching must not make a block where the companion has none.
    Block block(name, which == "watch" ? Block::Access::AttachOnly : Block::Access::CreateOrAttach);
    if (which == "dump") {
        ProviderData data;
        // One read fills the whole copy, and the table is printed from that copy rather than from
        // the live block.
        if (!block.Read(data)) {
            return cli::Refuse(err, kProgram, ShortBlockMessage(block), cli::kFailure);
        }
        out << DumpTable(data);
        return 0;
    }
    if (which == "clear") {
        if (!block.Clear()) {
            return cli::Refuse(err, kProgram, ShortBlockMessage(block) + "; nothing was written", cli::kFailure);
        }
        return 0;
    }
    if (which == "set") {
        return Set(block, operands, err);
    }
    // Only watch is left by now. Without a FIELD it shows the whole block; otherwise it follows
    // the one field checked above.
    if (operands.empty()) {
        return WatchBlock(block, parsed.Has("--once"), terminal, out);
    }
    return Watch(block, operands[0], watchSeconds, out);
}

}  // namespace

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal) {
    // Help wins over everything else on the line, even an unknown command, because this runs
    // before any parsing. After "--" the words are operands, so the search stops there.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            Usage(out);
            return 0;
        }
        if (arg == "--") {
            break;
        }
    }
    try {
        return Run(args, out, err, terminal);
    } catch (const cli::UsageError& refusal) {
        // Must come before the general handler: UsageError is itself a std::exception, and in the
        // other order it would exit with 1 instead of 2.
        return cli::Refuse(err, kProgram, refusal.what(), cli::kUsageError);
    } catch (const std::exception& failure) {
        // Failures to open the block arrive here, as the Block constructor reports them by
        // throwing.
        return cli::Refuse(err, kProgram, failure.what(), cli::kFailure);
    }
}

}  // namespace morvane::companion
