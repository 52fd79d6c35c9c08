#pragma once
// What every tool shares on its command line: a refusal is one line that
// starts with the program's name and says what was wrong and what would have
// been accepted; a usage error exits 2, a failure 1.
#include <filesystem>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::cli {

inline constexpr int kFailure = 1;
inline constexpr int kUsageError = 2;

// A command line that makes no command; what() is the line after the
// program's name.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes "PROGRAM: MESSAGE\n" to `err` and returns `code`.
int Refuse(std::ostream& err, const char* program, const std::string& message, int code);

// Of `known`, the one `given` is most likely a slip of the keyboard for
// (letters missing, extra, wrong or swapped, or a unique prefix); empty when
// none is that close or two are equally close.
std::string Closest(const std::string& given, const std::vector<std::string>& known);

// "unknown WHAT 'GIVEN'CONTEXT; did you mean 'X'?" when one is close, else
// "...; ACCEPTED" (e.g. "the commands are dump, set").
std::string UnknownWord(const std::string& what, const std::string& given, const std::string& context,
                        const std::vector<std::string>& known, const std::string& accepted);

// "a, b and c".
std::string JoinAnd(const std::vector<std::string>& words);

struct OptionSpec {
    std::string name;      // "--seconds"
    std::string argument;  // "S" when the option takes a value; empty for a flag
};

struct ParsedOption {
    std::string name;
    std::string value;  // empty for a flag
};

struct ParsedArguments {
    std::vector<ParsedOption> options;  // in the order given
    std::vector<std::string> operands;  // everything that is not an option

    bool Has(const std::string& name) const;
    // The last value given for `name`; null when absent.
    const std::string* Value(const std::string& name) const;
};

// Splits `args` by `specs`: "--opt VALUE", "--opt=VALUE" and flags, anywhere;
// "--" ends the options, and "-", a negative number or a word that does not
// start with '-' is an operand. Throws UsageError for an unknown option (with a suggestion, and
// `context` after its name, e.g. " for record") and for a missing value.
ParsedArguments ParseArguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                               const std::string& context = "");

// Numbers of an option, checked against their range: "--speed must be
// between 0.01 and 1000, got 0". `aboveMin`: the minimum itself is refused
// ("above 0 and at most 86400").
struct NumberRange {
    double min;
    double max;
    bool aboveMin = false;
};
double ParseNumber(const std::string& option, const std::string& text, const NumberRange& range);
// A whole number from `min` to `max`.
long long ParseWholeNumber(const std::string& option, const std::string& text, long long min, long long max);
// "between 0.01 and 1000", "above 0 and at most 86400".
std::string DescribeRange(const NumberRange& range);

// Why `path` cannot be read or written, in words: "it does not exist", "it is
// a directory", "permission denied"; `error` is the errno of the failure.
std::string WhyNotReadable(const std::filesystem::path& path, int error);
std::string WhyNotWritable(const std::filesystem::path& path, int error);

}  // namespace morvane::cli
