// The folvane command: "rotate" and "info" over the internal library, with
// option parsing, page ranges, messages and exit codes (0, 1 failure, 2 usage).
#include "ranges.hpp"

#include "error.hpp"
#include "session.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef FOLVANE_VERSION
#define FOLVANE_VERSION "unknown"
#endif

namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

const char help_text[] =
    "Usage: folvane rotate (--by DEG | --to DEG) [--pages RANGES] [-v] INPUT\n"
    "                      (-o OUTPUT | --in-place)\n"
    "       folvane info [--json] [--pages RANGES] INPUT\n"
    "       folvane --help | --version\n"
    "\n"
    "Turn pages of a PDF file, or show how they are turned.\n"
    "\n"
    "rotate writes a copy of INPUT in which the chosen pages are turned; every\n"
    "other object is copied unchanged.\n"
    "  --by DEG         turn clockwise by 90, 180 or 270 degrees (also written\n"
    "                   +90, +180, +270); -90, -180 and -270 turn counter-clockwise\n"
    "                     folvane rotate --by 90 in.pdf -o out.pdf\n"
    "  --to DEG         set the rotation to 0, 90, 180 or 270 whatever it was;\n"
    "                   pages already there are left as they are\n"
    "                     folvane rotate --to 0 --pages 2-4 in.pdf -o out.pdf\n"
    "  --pages RANGES   the pages to turn (default: every page)\n"
    "                     folvane rotate --by -90 --pages odd in.pdf -o out.pdf\n"
    "  -o, --output FILE\n"
    "                   write the result to FILE (may name INPUT)\n"
    "                     folvane rotate --by 180 in.pdf -o upside-down.pdf\n"
    "  --in-place       replace INPUT with the result\n"
    "                     folvane rotate --by 90 --pages z --in-place in.pdf\n"
    "  --incremental    append the turned pages to INPUT's bytes as an incremental\n"
    "                     update instead of rewriting the file: earlier bytes (and\n"
    "                     signatures) stay as they are; with --in-place the file\n"
    "                     grows by a few hundred bytes a page and is cut back to\n"
    "                     its old length on failure. Needs sound cross-reference\n"
    "                     data; turns encrypted files whose pages are plain objects\n"
    "                     folvane rotate --incremental --by 90 --pages 1 --in-place a.pdf\n"
    "  -v, --verbose    print how many pages were turned and the output path\n"
    "                     folvane rotate -v --by 90 in.pdf -o out.pdf\n"
    "\n"
    "info prints the page count and the rotation of every chosen page, in the\n"
    "order the ranges name them, each page once.\n"
    "  --json           print one JSON object: {\"pages\": N, \"rotation\": [...]},\n"
    "                   with \"page_numbers\": [...] alongside when --pages is given\n"
    "                     folvane info --json in.pdf\n"
    "  --pages RANGES   the pages to show (default: every page)\n"
    "                     folvane info --pages 1,z in.pdf\n"
    "\n"
    "RANGES is a comma-separated list of items:\n"
    "  N      page N                 N-M   pages N to M (descending when N > M)\n"
    "  N-     page N to the last     z     the last page (also as an end: 3-z)\n"
    "  rN     N-th page from the end (r1 is the last page)\n"
    "  odd    the odd pages          even  the even pages\n"
    "A page named more than once is turned once.\n"
    "  example: --pages 1,3-5,r2-z,even\n"
    "\n"
    "  -h, --help       show this help\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when the work failed, 2 on a usage error.\n";

// Reports a usage error; the exit code for it.
int usage(const std::string& message) {
    std::fprintf(stderr, "folvane: %s\nTry 'folvane --help'.\n", message.c_str());
    return exit_usage;
}

// Reports a failure of the work itself; the exit code for it.
int failure(const std::string& message) {
    std::fprintf(stderr, "folvane: %s\n", message.c_str());
    return exit_failure;
}

// The library's message with what it lacks for a reader of the command's
// output: the reason of a failed file operation (cause, an errno value), and
// the name of the file the message is about when it does not name it.
std::string with_reason(const std::string& message, int cause, const std::string& file) {
    static const char* const file_errors[] = {"cannot open ", "read error on ", "cannot write ",
                                              "short write to ", "close error on "};
    for (const char* prefix : file_errors)
        if (message.rfind(prefix, 0) == 0)
            return cause ? message + ": " + std::strerror(cause) : message;
    const size_t n = file.size();
    if (message.size() > n && message.ends_with(file) && message[message.size() - n - 1] == ' ')
        return message;
    return file + ": " + message;
}

// The path the library reads for INPUT: "-" is standard input.
std::string input_path(const std::string& input) {
    return input == "-" ? "/dev/stdin" : input;
}

// Flushes standard output; exit code 0, or 1 with a message when it failed.
int finish_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return failure("cannot write to standard output");
    return 0;
}

// The integer spelled by all of text, or false. A leading '+' is taken when
// plus is set and a digit follows it.
bool to_int(std::string_view text, int& value, bool plus = false) {
    if (plus && text.size() > 1 && text[0] == '+' && text[1] >= '0' && text[1] <= '9')
        text.remove_prefix(1);
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// The parsed command line of one command.
struct options {
    bool have_by = false, have_to = false;
    int by = 0, to = 0;
    bool have_pages = false;
    std::string pages;
    bool have_output = false, in_place = false;
    std::string output;
    bool verbose = false, json = false, help = false;
    bool incremental = false;
    bool have_input = false;
    std::string input;
};

// Walks the arguments after the command word into o; the first usage error,
// or "" when there is none. rotate accepts --by, --to, --pages, -o/--output,
// --in-place and -v/--verbose; info accepts --json and --pages; both --help.
// The walk goes on after an error so that --help anywhere is still seen.
std::string parse_options(bool rotate, int argc, char** argv, options& o) {
    std::string error;
    auto bad = [&](const std::string& message) {
        if (error.empty()) error = message;
    };
    bool only_operands = false;
    std::string by_text, to_text;
    for (int i = 2; i < argc; i++) {
        std::string_view arg = argv[i];
        if (only_operands || arg.size() < 2 || arg[0] != '-') {
            if (o.have_input) bad("unexpected argument '" + std::string(arg) + "'");
            o.have_input = true;
            o.input = std::string(arg);
            continue;
        }
        if (arg == "--") {
            only_operands = true;
            continue;
        }
        // Split "--name=value"; a value otherwise comes from the next argument.
        std::string_view name = arg, inline_value;
        bool has_inline = false;
        if (arg.substr(0, 2) == "--") {
            size_t eq = arg.find('=');
            if (eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
                has_inline = true;
            }
        }
        std::string option(name);
        auto flag = [&](bool& target) {
            if (has_inline) bad("option '" + option + "' takes no value");
            if (target) bad("option '" + option + "' given twice");
            target = true;
        };
        auto value = [&](bool& seen, std::string& target) {
            if (seen) bad("option '" + option + "' given twice");
            if (has_inline) {
                target = std::string(inline_value);
            } else if (i + 1 < argc) {
                target = argv[++i];
            } else {
                bad("option '" + option + "' needs a value");
            }
            seen = true;
        };
        if (name == "--help" || name == "-h") {
            o.help = true;
        } else if (name == "--pages") {
            value(o.have_pages, o.pages);
        } else if (rotate && name == "--by") {
            value(o.have_by, by_text);
            if (!to_int(by_text, o.by, true) || o.by == 0 || o.by % 90 != 0 || o.by < -270 ||
                o.by > 270)
                bad("--by takes 90, 180 or 270 (clockwise) or -90, -180 or -270 "
                    "(counter-clockwise), not '" +
                    by_text + "'");
        } else if (rotate && name == "--to") {
            value(o.have_to, to_text);
            if (!to_int(to_text, o.to) || o.to % 90 != 0 || o.to < 0 || o.to > 270)
                bad("--to takes 0, 90, 180 or 270, not '" + to_text + "'");
        } else if (rotate && (name == "-o" || name == "--output")) {
            value(o.have_output, o.output);
        } else if (rotate && name == "--in-place") {
            flag(o.in_place);
        } else if (rotate && name == "--incremental") {
            flag(o.incremental);
        } else if (rotate && (name == "-v" || name == "--verbose")) {
            flag(o.verbose);
        } else if (!rotate && name == "--json") {
            flag(o.json);
        } else {
            bad("unknown option '" + option + "' for " + (rotate ? "rotate" : "info"));
        }
    }
    return error;
}

// Loads the input and resolves the page selection; 0 or an exit code.
int load_and_select(const options& o, folvane::session& s, std::vector<int>& pages) {
    const std::string in = input_path(o.input);
    errno = 0;
    if (!(o.incremental ? s.load_incremental(in.c_str()) : s.load(in.c_str()))) {
        int cause = errno;
        return failure(with_reason(folvane::last_error(), cause, in));
    }
    if (!o.have_pages) {
        for (int p = 1; p <= s.page_count(); p++) pages.push_back(p);
        return 0;
    }
    folvane_cli::range_result r = folvane_cli::parse_ranges(o.pages, s.page_count());
    if (r.status == folvane_cli::range_result::malformed) return usage(r.message);
    if (r.status != folvane_cli::range_result::ok) return failure(r.message);
    pages = std::move(r.pages);
    return 0;
}

// Checks what both commands share: one input, well-formed ranges; 0 or a usage code.
int check_common(const options& o) {
    if (!o.have_input) return usage("missing INPUT file");
    if (o.have_pages) {
        std::string err = folvane_cli::ranges_syntax_error(o.pages);
        if (!err.empty()) return usage(err);
    }
    return 0;
}

// folvane rotate: one load, one effective rotation per chosen page, one write.
int run_rotate(const options& o) {
    if (o.have_by == o.have_to)
        return usage(o.have_by ? "give either --by or --to, not both" : "missing --by or --to");
    if (o.have_output == o.in_place)
        return usage(o.in_place ? "give either -o or --in-place, not both"
                                : "missing -o OUTPUT or --in-place");
    if (o.in_place && o.input == "-") return usage("--in-place needs an INPUT file, not '-'");
    if (o.incremental && o.input == "-") return usage("--incremental needs an INPUT file, not '-'");
    if (int rc = check_common(o)) return rc;
    const std::string& out = o.in_place ? o.input : o.output;
    const bool to_stdout = !o.in_place && out == "-";

    folvane::session s;
    std::vector<int> pages;
    if (int rc = load_and_select(o, s, pages)) return rc;

    if (!s.turn(pages, o.have_by ? folvane::turn_mode::by : folvane::turn_mode::to,
                o.have_by ? o.by : o.to))
        return failure(folvane::last_error());
    // A rotation that changes no page leaves the file as it is: nothing is
    // written in place, and -o gets the input's bytes.
    const long long turned = s.changes();
    const bool unchanged = turned == 0;
    const char* shown = to_stdout ? "standard output" : out.c_str();
    if (!unchanged || !o.in_place) {
        errno = 0;
        const bool ok =
            o.incremental ? s.write_incremental(out.c_str(), o.in_place, to_stdout ? 1 : -1, shown)
                          : (to_stdout ? s.write_fd(1, shown) : s.write(out.c_str()));
        if (!ok) {
            int cause = errno;
            return failure(with_reason(folvane::last_error(), cause, shown));
        }
    }
    if (o.verbose) {
        // Standard output may be the document itself.
        std::fprintf(to_stdout ? stderr : stdout, "turned %lld %s, %s %s\n", turned,
                     turned == 1 ? "page" : "pages",
                     unchanged && o.in_place ? "left unchanged" : "wrote", shown);
    }
    return finish_output();
}

// folvane info: the page count and the chosen pages' rotations, as a table or JSON.
int run_info(const options& o) {
    if (int rc = check_common(o)) return rc;
    folvane::session s;
    std::vector<int> pages;
    if (int rc = load_and_select(o, s, pages)) return rc;

    std::vector<int64_t> rotation;
    rotation.reserve(pages.size());
    for (int p : pages) rotation.push_back(s.rotation(p));

    if (o.json) {
        std::printf("{\"pages\": %d", s.page_count());
        if (o.have_pages) {
            std::printf(", \"page_numbers\": [");
            for (size_t i = 0; i < pages.size(); i++) std::printf(i ? ", %d" : "%d", pages[i]);
            std::printf("]");
        }
        std::printf(", \"rotation\": [");
        for (size_t i = 0; i < rotation.size(); i++)
            std::printf(i ? ", %lld" : "%lld", static_cast<long long>(rotation[i]));
        std::printf("]}\n");
    } else {
        std::printf("pages: %d\npage  rotation\n", s.page_count());
        for (size_t i = 0; i < pages.size(); i++)
            std::printf("%4d  %8lld\n", pages[i], static_cast<long long>(rotation[i]));
    }
    return finish_output();
}

// Dispatches on the command word; the exit code.
int run(int argc, char** argv) {
    if (argc < 2) return usage("missing command (rotate or info)");
    std::string_view command = argv[1];
    bool help = command == "--help" || command == "-h";
    if ((help || command == "--version") && argc > 2)
        return usage("unexpected argument '" + std::string(argv[2]) + "' after " +
                     std::string(command));
    if (help) {
        std::fputs(help_text, stdout);
        return finish_output();
    }
    if (command == "--version") {
        std::printf("folvane %s\n", FOLVANE_VERSION);
        return finish_output();
    }
    if (command != "rotate" && command != "info")
        return usage("unknown command '" + std::string(command) + "'");
    bool rotate = command == "rotate";
    options o;
    std::string error = parse_options(rotate, argc, argv, o);
    if (o.help) {
        std::fputs(help_text, stdout);
        return finish_output();
    }
    if (!error.empty()) return usage(error);
    return rotate ? run_rotate(o) : run_info(o);
}

} // namespace

// Runs the command; nothing is thrown out of here.
int main(int argc, char** argv) {
    // A file-size limit fails the write (EFBIG, reported) instead of killing
    // the command in the middle of it.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure("unexpected error");
    }
}
