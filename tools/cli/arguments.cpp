/*
 * Turns command-line words into options, operands and checked numbers, and words the messages for
 * input that cannot be used. ParseArguments sorts the words by a list of option specs and keeps
 * values as plain text; ParseNumber and ParseWholeNumber convert such text afterwards and check
 * its range. All three throw UsageError with a complete sentence, and Refuse prints a message and
 * hands back the exit code. Unknown words go through UnknownWord, which offers the nearest known
 * one by edit distance. The last two functions explain why a path could not be read or written.
 */
#include "tools/cli/arguments.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>

namespace morvane::cli {

namespace fs = std::filesystem;

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 may have.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Edits (insert, delete, replace, swap two neighbours) from a to b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] holds the edits from the first i letters of a to the first j of b. The first column
    // and row are pure deletions and insertions, and each later cell builds on cells already
    // filled.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours count as one edit instead of two replacements: "ab" to "ba"
            // takes d[0][0] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::string StripDashes(const std::string& text) {
    const std::size_t first = text.find_first_not_of('-');
    return first == std::string::npos ? "" : text.substr(first);
}

// %g drops trailing zeros and keeps six significant digits: 60.0 prints as "60", 0.5 as "0.5".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The first letter is lowered so that the system's text can follow a colon or comma inside a
// sentence.
std::string SystemReason(int error) {
    std::string reason = error != 0 ? std::strerror(error) : "unknown error";
    if (!reason.empty()) {
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    return reason;
}

std::string Show(const fs::path& path) { return "'" + path.u8string() + "'"; }

}  // namespace

// Returns the code so that a caller can print and leave in one return statement.
int Refuse(std::ostream& err, const char* program, const std::string& message, int code) {
    err << program << ": " << message << '\n';
    return code;
}

// Compares without leading dashes and without case, so "Rate" can find "--rate"; the result is the
// candidate as spelled in the list, or empty when there is nothing to suggest.
std::string Closest(const std::string& given, const std::vector<std::string>& known) {
    const std::string word = Lower(StripDashes(given));
    if (word.empty()) {
        return "";
    }
    std::string best;
    std::size_t bestDistance = 0;
    bool tie = false;
    std::vector<std::string> extending;
    for (const std::string& candidate : known) {
        const std::string other = Lower(StripDashes(candidate));
        if (other.size() > word.size() && other.compare(0, word.size(), word) == 0) {
            extending.push_back(candidate);
        }
        const std::size_t distance = EditDistance(word, other);
        // Up to half of the longer word may be wrong, but never all of the given one.
        const std::size_t allowed = std::max<std::size_t>(1, std::max(word.size(), other.size()) / 2);
        // The second test matters for short words: for "v" against "x" one edit is allowed, but it
        // would replace the whole word, so nothing is suggested.
        if (distance > allowed || distance >= word.size()) {
            continue;
        }
        tie = !best.empty() && distance == bestDistance;
        if (best.empty() || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    // Catches abbreviations too short for the distance test: "--vib" is 4 edits from "--vibrate"
    // with 3 allowed, but it is the beginning of that one word. A single letter or several
    // possible endings give no suggestion here.
    if (best.empty() && extending.size() == 1 && word.size() >= 2) {
        return extending[0];
    }
    // Two as close as each other: guessing one would mislead.
    return tie ? "" : best;
}

// Three words give "a, b and c", two give "a and b", one stands alone and none gives an empty
// text.
std::string JoinAnd(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            text += i + 1 == words.size() ? " and " : ", ";
        }
        text += words[i];
    }
    return text;
}

// The context is appended directly after the closing quote, so it has to bring its own leading
// space. The accepted text is used only when there is no suggestion.
std::string UnknownWord(const std::string& what, const std::string& given, const std::string& context,
                        const std::vector<std::string>& known, const std::string& accepted) {
    std::string message = "unknown " + what + " '" + given + "'" + context;
    const std::string suggestion = Closest(given, known);
    if (!suggestion.empty()) {
        return message + "; did you mean '" + suggestion + "'?";
    }
    return message + "; " + accepted;
}

// Also true for an option without a value, because Value then points to an empty string, not to
// null.
bool ParsedArguments::Has(const std::string& name) const { return Value(name) != nullptr; }

// When an option is repeated, the last one wins. The pointer leads into this object's options and
// is valid only as long as they are unchanged.
const std::string* ParsedArguments::Value(const std::string& name) const {
    const std::string* value = nullptr;
    for (const ParsedOption& option : options) {
        if (option.name == name) {
            value = &option.value;
        }
    }
    return value;
}

ParsedArguments ParseArguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                               const std::string& context) {
    ParsedArguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-1" is a number, not an option.
        const bool number = arg.size() > 1 && (std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
        // A lone "-" and an empty word are too short for an option and count as operands.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || number) {
            parsed.operands.push_back(arg);
            continue;
        }
        // Only the first "--" is swallowed; everything after it, even another "--", is an operand.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Only the first '=' separates, so "--a=b=c" has the value "b=c". Without one, equals is
        // npos and substr takes the whole word as the name.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const auto option =
            std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == name; });
        if (option == specs.end()) {
            std::vector<std::string> names;
            std::vector<std::string> forms;
            for (const OptionSpec& s : specs) {
                names.push_back(s.name);
                forms.push_back(s.argument.empty() ? s.name : s.name + " " + s.argument);
            }
            throw UsageError(UnknownWord("option", name, context, names,
                                         forms.empty() ? "it takes no options" : "it takes " + JoinAnd(forms)));
        }
        if (option->argument.empty()) {
            // Refuses "--flag=" too, although nothing follows the sign.
            if (equals != std::string::npos) {
                throw UsageError(name + context + " takes no value, got '" + arg.substr(equals + 1) + "'");
            }
            parsed.options.push_back({name, ""});
        } else if (equals != std::string::npos) {
            parsed.options.push_back({name, arg.substr(equals + 1)});
        } else if (i + 1 < args.size()) {
            // The next word is taken as the value whatever it looks like, even with a leading
            // dash, and the increment keeps the loop from reading it again.
            parsed.options.push_back({name, args[++i]});
        } else {
            throw UsageError(name + context + " needs a value: " + name + " " + option->argument);
        }
    }
    return parsed;
}

// The wording follows the check in ParseNumber: "above" when the minimum itself is excluded,
// "between" when it is allowed.
std::string DescribeRange(const NumberRange& range) {
    if (range.aboveMin) {
        return "above " + Number(range.min) + " and at most " + Number(range.max);
    }
    return "between " + Number(range.min) + " and " + Number(range.max);
}

double ParseNumber(const std::string& option, const std::string& text, const NumberRange& range) {
    char* end = nullptr;
    errno = 0;
    // strtod is more lenient than wanted: it skips leading spaces, stops quietly at "5x" and
    // accepts "nan" and "inf". The conditions below refuse each of these, and isfinite also
    // catches an overflow such as "1e999". Empty text needs its own test, since end would then
    // point at the final zero just as after a full match.
    const double value = std::strtod(text.c_str(), &end);
    const bool number =
        !text.empty() && !std::isspace(static_cast<unsigned char>(text[0])) && *end == '\0' && std::isfinite(value);
    if (!number) {
        throw UsageError(option + " must be a number " + DescribeRange(range) + ", got '" + text + "'");
    }
    const bool inside = (range.aboveMin ? value > range.min : value >= range.min) && value <= range.max;
    if (!inside) {
        throw UsageError(option + " must be " + DescribeRange(range) + ", got " + text);
    }
    return value;
}

long long ParseWholeNumber(const std::string& option, const std::string& text, long long min, long long max) {
    // A maximum of the largest long long means no upper limit, so the message says "from 1 up"
    // instead of printing that number.
    const std::string range = max == std::numeric_limits<long long>::max()
                                  ? "from " + std::to_string(min) + " up"
                                  : "from " + std::to_string(min) + " to " + std::to_string(max);
    char* end = nullptr;
    // strtoll reports overflow through errno alone and returns the nearest limit. Without an upper
    // limit, 9223372036854775808 would come back as the allowed maximum and pass, so errno is
    // cleared here and tested below.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // "5.0" stops at the point and is refused as no whole number.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || *end != '\0') {
        throw UsageError(option + " must be a whole number " + range + ", got '" + text + "'");
    }
    if (errno == ERANGE || value < min || value > max) {
        throw UsageError(option + " must be a whole number " + range + ", got " + text);
    }
    return value;
}

// Looks at the path itself first and turns to the error number, which the caller saved from its
// failed attempt, only if that explains nothing. The error_code overload keeps a failing status
// query from throwing.
std::string WhyNotReadable(const fs::path& path, int error) {
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    if (status.type() == fs::file_type::not_found) {
        return "it does not exist";
    }
    if (status.type() == fs::file_type::directory) {
        return "it is a directory";
    }
    if (error == EACCES) {
        return "permission denied";
    }
    return SystemReason(error);
}

std::string WhyNotWritable(const fs::path& path, int error) {
    std::error_code code;
    if (fs::is_directory(path, code)) {
        return "it is a directory";
    }
    const fs::path parent = path.parent_path();
    // A bare file name has an empty parent, meaning the current directory, so there is no folder
    // to check.
    if (!parent.empty() && !fs::is_directory(parent, code)) {
        return "the folder " + Show(parent) + (fs::exists(parent, code) ? " is not a directory" : " does not exist");
    }
    if (error == EACCES) {
        return "permission denied";
    }
    return SystemReason(error);
}

}  // namespace morvane::cli
