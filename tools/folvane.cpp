// The folvane command: "rotate" and "info" over the internal library, with
// option parsing, page ranges, messages and exit codes (0, 1 failure, 2 usage).
#include "batch.hpp"
#include "console.hpp"
#include "password.hpp"
#include "progress.hpp"
#include "ranges.hpp"

#include "session.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <set>
#include <span>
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
    "Usage: folvane rotate (--by DEG | --to DEG | --auto [--min-confidence X])\n"
    "                      [--pages RANGES] [--incremental] [-v] [-j N] [-q]\n"
    "                      [--password-file FILE | --password -]\n"
    "                      INPUT... (-o OUTPUT | --in-place)\n"
    "       folvane info [--json] [--orientation] [--pages RANGES] [-j N] [-q]\n"
    "                    [--password-file FILE | --password -] INPUT...\n"
    "       folvane --help | --version\n"
    "\n"
    "Turn pages of PDF files, or show how they are turned.\n"
    "\n"
    "rotate writes a copy of each INPUT in which the chosen pages are turned;\n"
    "every other object is copied unchanged.\n"
    "  --by DEG         turn clockwise by 90, 180 or 270 degrees (also written\n"
    "                   +90, +180, +270); -90, -180 and -270 turn counter-clockwise\n"
    "                     folvane rotate --by 90 in.pdf -o out.pdf\n"
    "  --to DEG         set the rotation to 0, 90, 180 or 270 whatever it was;\n"
    "                   pages already there are left as they are\n"
    "                     folvane rotate --to 0 --pages 2-4 in.pdf -o out.pdf\n"
    "  --auto           turn each page that is sideways or upside down upright,\n"
    "                   judged from the direction of its text (or, where the build\n"
    "                   has it, its scanned image); a page it is unsure of is left\n"
    "                   as it is\n"
    "                     folvane rotate --auto scans/*.pdf -o fixed/\n"
    "  --min-confidence X\n"
    "                   with --auto, turn only pages judged with a confidence of at\n"
    "                   least X, 0 to 1 (default 0.75: three glyphs in four agree)\n"
    "  --pages RANGES   the pages to turn (default: every page)\n"
    "                     folvane rotate --by -90 --pages odd in.pdf -o out.pdf\n"
    "  -o, --output FILE\n"
    "                   write the result to FILE (may name INPUT); with more than\n"
    "                   one INPUT, FILE is an existing directory and each result\n"
    "                   takes its input's base name there\n"
    "                     folvane rotate --by 180 in.pdf -o upside-down.pdf\n"
    "                     folvane rotate --by 90 scans/*.pdf -o fixed/\n"
    "  --in-place       replace each INPUT (a regular file) with its result\n"
    "                     folvane rotate --by 90 --pages landscape --in-place *.pdf\n"
    "  --incremental    append the turned pages to INPUT's bytes as an incremental\n"
    "                     update instead of rewriting the file: earlier bytes (and\n"
    "                     signatures) stay as they are; with --in-place the file\n"
    "                     grows by a few hundred bytes a page and is cut back to\n"
    "                     its old length on failure. Needs sound cross-reference\n"
    "                     data; without a password, turns encrypted files whose\n"
    "                     pages are plain objects. An encrypted INPUT is always\n"
    "                     written this way, so that it keeps its encryption\n"
    "                     folvane rotate --incremental --by 90 --pages 1 --in-place a.pdf\n"
    "  -v, --verbose    print how many pages were turned and the output path (with\n"
    "                   --auto, each page turned with its turn and confidence)\n"
    "                     folvane rotate -v --by 90 in.pdf -o out.pdf\n"
    "\n"
    "info prints the page count and the rotation and displayed width and height\n"
    "(in points, after the rotation) of every chosen page, in the order the\n"
    "ranges name them, each page once; a size that the file does not give\n"
    "readably is shown as null. With more than one INPUT each file's table has\n"
    "a heading \"==> INPUT <==\".\n"
    "  --json           print one JSON object a line: {\"pages\": N, \"rotation\":\n"
    "                   [...], \"size\": [[W, H], ...]}, with \"page_numbers\": [...]\n"
    "                   when --pages is given and \"file\" with more than one INPUT\n"
    "                     folvane info --json in.pdf\n"
    "  --pages RANGES   the pages to show (default: every page)\n"
    "                     folvane info --pages 1,z in.pdf\n"
    "  --orientation    add the clockwise turn that would make each page read\n"
    "                   upright (0, 90, 180, 270 or unknown), its confidence and\n"
    "                   the method (text, image or none); JSON adds \"orientation\":\n"
    "                   [{\"turn\": 90, \"confidence\": 0.97, \"method\": \"text\"}, ...]\n"
    "                   with null for an unknown turn\n"
    "                     folvane info --orientation in.pdf\n"
    "\n"
    "Both commands take any number of INPUT files, worked on at once; what each\n"
    "prints comes in the order the files were given. INPUT may be - for standard\n"
    "input, a pipe or a device (each named once; read up to FOLVANE_MAX_INPUT\n"
    "bytes, by default a quarter of the memory). A file that fails is reported\n"
    "as \"folvane: message\", the message naming the file (\"folvane: INPUT:\n"
    "message\" when it would not), and the others are still done.\n"
    "An encrypted INPUT is opened with the empty user password, which most have,\n"
    "or with the one given (its user or owner password); turning its pages needs\n"
    "the right to assemble the document (or the owner password).\n"
    "  --password-file FILE\n"
    "                   read the password from the first line of FILE (- for\n"
    "                   standard input)\n"
    "  --password -     ask for the password on the terminal, without echo (also\n"
    "                   --password=-; --password PW works too, but other users\n"
    "                   of the machine may see it)\n"
    "  -j, --jobs N     work on at most N files at once (default: the number of\n"
    "                   online CPUs; 1 works on one after another)\n"
    "  -q, --quiet      no progress line (shown on a terminal when the work takes\n"
    "                   longer than a second)\n"
    "\n"
    "RANGES is a comma-separated list of items:\n"
    "  N      page N                 N-M   pages N to M (descending when N > M)\n"
    "  N-     page N to the last     z     the last page (also as an end: 3-z)\n"
    "  rN     N-th page from the end (r1 is the last page)\n"
    "  odd    the odd pages          even  the even pages\n"
    "  landscape  the pages displayed wider than tall\n"
    "  portrait   the pages displayed taller than wide (square pages are neither)\n"
    "A page named more than once is turned once. A file without a page of the\n"
    "shape asked for is left as it is. Page 0, r0 and numbers above 2147483647\n"
    "are usage errors; a page beyond a document fails that file.\n"
    "  example: --pages 1,3-5,r2-z,even      --pages landscape,1\n"
    "\n"
    "  -h, --help       show this help\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when the work failed for any file, 2 on a usage\n"
    "error.\n";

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

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// A UTF-8 name as a path, and a path as UTF-8: the same bytes on POSIX, the
// wide form on Windows (where a plain string would be taken in the ANSI code page).
std::filesystem::path path_of(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string utf8_of(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// name as it is printed: unchanged, or when it holds control characters
// (a newline would split the message) quoted as a shell reads it back, the
// way coreutils quotes such names: 'a'$'\n''b'.
std::string shown(std::string_view name) {
    if (std::none_of(name.begin(), name.end(), [](char c) { return is_control(c); }))
        return std::string(name);
    std::string out = "'";
    bool plain = true; // inside '...' rather than $'...'
    for (unsigned char c : name) {
        if (is_control(c) == plain) out += plain ? "'$'" : "''";
        plain = !is_control(c);
        if (c == '\'') {
            out += "'\\''";
        } else if (plain) {
            out += static_cast<char>(c);
        } else {
            static const char named[] = "abtnvfr"; // \a (7) to \r (13)
            char buf[8];
            if (c >= 7 && c <= 13)
                std::snprintf(buf, sizeof buf, "\\%c", named[c - 7]);
            else
                std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "'";
}

// name in quotes for a message: 'name', or shown(name) when it holds
// control characters.
std::string quote_name(std::string_view name) {
    std::string s = shown(name);
    return s.size() == name.size() ? "'" + s + "'" : s;
}

// The library's last message with what it lacks for a reader of the command's
// output: the name of the file it is about once (before the message when the
// message does not name it), as shown() prints it, and the reason of a failed
// file operation (cause, an errno value).
std::string with_reason(int cause, const std::string& file) {
    using folvane::error_kind;
    std::string message = folvane::session::last_error();
    const error_kind kind = folvane::session::last_error_kind();
    const size_t n = file.size();
    bool names = true;
    if (message.size() > n && message.ends_with(file) && message[message.size() - n - 1] == ' ')
        message = message.substr(0, message.size() - n) + shown(file);
    else if (message.size() > n && message.starts_with(file) && message[n] == ' ')
        message = shown(file) + message.substr(n);
    else
        names = false;
    if (kind == error_kind::io_open || kind == error_kind::io_read || kind == error_kind::io_write)
        return cause ? message + ": " + folvane::reason_text(cause) : message;
    return names ? message : shown(file) + ": " + message;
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

// The number from 0 to 1 spelled by all of text ("0.8", ".8", "1"), or false.
bool to_fraction(std::string_view text, double& value) {
    if (text.empty() || text.size() > 32) return false;
    double v = 0, place = 1;
    bool digits = false, point = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (point)
                v += (place /= 10) * (c - '0');
            else
                v = v * 10 + (c - '0');
        } else {
            return false;
        }
        if (v > 1) return false;
    }
    if (!digits) return false;
    value = v;
    return true;
}

// The parsed command line of one command.
struct options {
    bool have_by = false, have_to = false;
    int by = 0, to = 0;
    bool have_pages = false;
    std::string pages;
    bool have_output = false, in_place = false;
    std::string output;
    bool verbose = false, json = false, help = false, quiet = false;
    bool have_jobs = false;
    bool incremental = false;
    bool auto_turn = false, orientation = false, have_min_confidence = false;
    double min_confidence = 0.75;
    bool have_password = false, have_password_file = false;
    // Regular inputs are read through a mapping (info, which writes nothing back).
    bool map_inputs = false;
    std::string password, password_file;
    int jobs = 0;
    std::vector<std::string> inputs;
};

// Walks the arguments after the command word into o; the first usage error,
// or "" when there is none. rotate accepts --by, --to, --pages, -o/--output,
// --in-place and -v/--verbose; info accepts --json and --pages; both -j/--jobs,
// -q/--quiet and --help.
// The walk goes on after an error so that --help anywhere is still seen.
std::string parse_options(bool rotate, int argc, char** argv, options& o) {
    std::string error;
    auto bad = [&](const std::string& message) {
        if (error.empty()) error = message;
    };
    bool only_operands = false;
    std::string by_text, to_text, jobs_text, confidence_text;
    for (int i = 2; i < argc; i++) {
        std::string_view arg = argv[i];
        if (only_operands || arg.size() < 2 || arg[0] != '-') {
            o.inputs.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            only_operands = true;
            continue;
        }
        // Split "--name=value" and the short options that take a value, "-jN"
        // and "-oFILE"; a value otherwise comes from the next argument.
        std::string_view name = arg, inline_value;
        bool has_inline = false;
        if (arg.size() > 2 && (arg.substr(0, 2) == "-j" || arg.substr(0, 2) == "-o")) {
            name = arg.substr(0, 2);
            inline_value = arg.substr(2);
            has_inline = true;
        } else if (arg.substr(0, 2) == "--") {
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
        } else if (rotate && name == "--auto") {
            flag(o.auto_turn);
        } else if (rotate && name == "--min-confidence") {
            value(o.have_min_confidence, confidence_text);
            if (!to_fraction(confidence_text, o.min_confidence))
                bad("--min-confidence takes a number from 0 to 1, not '" + confidence_text + "'");
        } else if (!rotate && name == "--orientation") {
            flag(o.orientation);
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
        } else if (name == "-j" || name == "--jobs") {
            value(o.have_jobs, jobs_text);
            if (!to_int(jobs_text, o.jobs) || o.jobs < 1)
                bad("-j takes a number of files to work on at once (1 or more), not '" + jobs_text +
                    "'");
        } else if (name == "-q" || name == "--quiet") {
            flag(o.quiet);
        } else if (name == "--password") {
            value(o.have_password, o.password);
        } else if (name == "--password-file") {
            value(o.have_password_file, o.password_file);
        } else {
            bad("unknown option '" + option + "' for " + (rotate ? "rotate" : "info"));
        }
    }
    return error;
}

// The work on one file: its output and messages, kept until they are printed.
// Messages are "folvane: MESSAGE", or "folvane: FILE: MESSAGE" when named.
struct file_work {
    const options& o;
    const std::string& input;
    bool named;
    folvane_cli::file_report report;

    // Records a failure with its message, after the input's name when many
    // files are worked on and name_it is set; false.
    bool fail(const std::string& message, bool name_it = true) {
        report.failed = true;
        report.err += "folvane: ";
        if (named && name_it) report.err += shown(input) + ": ";
        report.err += message + "\n";
        return false;
    }

    // Records the failure of a library call about file: its message naming
    // the file once, with the reason of a failed file operation (cause, an
    // errno value); false.
    bool fail_call(int cause, const std::string& file) {
        return fail(with_reason(cause, file), false);
    }

    // Loads the input and resolves the page selection; false when it failed.
    bool load_and_select(folvane::session& s, std::vector<int>& pages) {
        const std::string in = input_path(input);
        errno = 0;
        if (o.have_password) s.set_password(o.password);
        s.read_mapped(o.map_inputs);
        // An incremental reading of a selection of page numbers stops at its highest page.
        const int needed =
            o.incremental && o.have_pages ? folvane_cli::highest_listed_page(o.pages) : 0;
        if (!(o.incremental ? s.load_incremental(in.c_str(), needed) : s.load(in.c_str())))
            return fail_call(errno, in);
        if (!o.have_pages) {
            for (int p = 1; p <= s.page_count(); p++) pages.push_back(p);
            return true;
        }
        folvane_cli::shape_test shape = [&s](int page, folvane_cli::orientation want) {
            folvane::page_shape got = s.shape(page);
            return want == folvane_cli::orientation::landscape
                       ? got == folvane::page_shape::landscape
                       : got == folvane::page_shape::portrait;
        };
        folvane_cli::range_result r = folvane_cli::parse_ranges(o.pages, s.page_count(), shape);
        if (r.status != folvane_cli::range_result::ok) return fail(r.message);
        pages = std::move(r.pages);
        return true;
    }
};

// Appends printf-style text to out.
template <class... Args> void append(std::string& out, const char* format, Args... args) {
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, format, args...);
    if (n > 0)
        out.append(buf,
                   static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// Appends text right-aligned in width columns, as printf's %*s would.
void append_padded(std::string& out, std::string_view text, size_t width) {
    if (text.size() < width) out.append(width - text.size(), ' ');
    out += text;
}

// Appends the decimal digits of v, right-aligned in width columns as printf's %*lld
// would: the per-page lines of info are made this way, many times faster.
void append_int(std::string& out, long long v, size_t width = 0) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    append_padded(out, std::string_view(buf, static_cast<size_t>(r.ptr - buf)), width);
}

// text as a JSON string.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            append(out, "\\u%04x", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The orientation of each of the pages (all in range), all at once (a few bytes
// a page); false with the library's error text set.
bool oriented(const folvane::session& s, const std::vector<int>& pages,
              std::vector<folvane::page_orientation>& out) {
    out.resize(pages.size());
    return s.orient(pages, out);
}

// Turns each of the pages whose detected turn is not 0 and whose confidence is at
// least min by that turn; with listed, a line for each page turned. False with the
// library's error text set.
bool auto_turn(folvane::session& s, const std::vector<int>& pages, double min,
               std::string* listed) {
    std::vector<folvane::page_orientation> found;
    if (!oriented(s, pages, found)) return false;
    std::vector<int> by[4]; // the pages each quarter turn applies to
    std::set<int> seen;
    for (size_t i = 0; i < pages.size(); i++) {
        const folvane::page_orientation& f = found[i];
        if (f.turn <= 0 || f.turn % 90 != 0 || f.confidence < min) continue;
        if (!seen.insert(pages[i]).second) continue;
        by[f.turn / 90].push_back(pages[i]);
        if (listed)
            append(*listed, "page %d: turned %d (confidence %.2f, %s)\n", pages[i], f.turn,
                   f.confidence, folvane::method_name(f.method));
    }
    for (int q = 1; q < 4; q++)
        if (!by[q].empty() && !s.turn(by[q], folvane::turn_mode::by, q * 90)) return false;
    return true;
}

// rotate on one file: one load, one effective rotation per chosen page, one
// write. With group, a replacement is left in its slot for the commit of many files.
folvane_cli::file_report rotate_file(const options& o, const std::string& input,
                                     const std::string& out, bool named,
                                     folvane::output_group* group = nullptr, size_t slot = 0) {
    file_work w{o, input, named, {}};
    folvane::session s;
    std::vector<int> pages;
    if (!w.load_and_select(s, pages)) return std::move(w.report);
    std::string listed; // -v with --auto: the pages turned
    if (o.auto_turn) {
        if (!auto_turn(s, pages, o.min_confidence, o.verbose ? &listed : nullptr)) {
            w.fail(folvane::session::last_error());
            return std::move(w.report);
        }
    } else if (!s.turn(pages, o.have_by ? folvane::turn_mode::by : folvane::turn_mode::to,
                       o.have_by ? o.by : o.to)) {
        w.fail(folvane::session::last_error());
        return std::move(w.report);
    }
    // A rotation that changes no page leaves the file as it is: nothing is
    // written in place, and -o gets the input's bytes.
    const long long turned = s.changes();
    const bool unchanged = turned == 0;
    const bool to_stdout = !o.in_place && out == "-";
    const std::string target = to_stdout ? "standard output" : out;
    if (!unchanged || !o.in_place) {
        errno = 0;
        folvane::destination to = to_stdout ? folvane::destination::descriptor(1, target.c_str())
                                            : folvane::destination(out.c_str());
        to.in_place = o.in_place;
        if (group) to.staged = group->slot(slot);
        if (!s.write(to, o.incremental ? folvane::write_form::incremental
                                       : folvane::write_form::full)) {
            // A refusal found only when writing (the input's permissions, its
            // cross-reference data) is about the input, not the output.
            using folvane::error_kind;
            const error_kind kind = folvane::session::last_error_kind();
            const bool about_input = kind == error_kind::encrypted ||
                                     kind == error_kind::password || kind == error_kind::damaged;
            w.fail_call(errno, about_input ? input_path(input) : target);
            return std::move(w.report);
        }
        if (group) w.report.staged_bytes = group->size(slot);
    }
    w.report.pages_turned = turned;
    if (o.verbose) {
        // Standard output may be the document itself.
        (to_stdout ? w.report.err : w.report.out) += listed;
        (to_stdout ? w.report.err : w.report.out) +=
            "turned " + std::to_string(turned) + (turned == 1 ? " page" : " pages") + ", " +
            (unchanged && o.in_place ? "left unchanged " : "wrote ") + shown(target) + "\n";
    }
    return std::move(w.report);
}

// Calls f(i, facts) for each of the pages (all in range) in order, the facts
// worked out a block at a time so that few are held at once.
template <class F> void described(const folvane::session& s, const std::vector<int>& pages, F&& f) {
    constexpr size_t block = 16384;
    std::vector<folvane::page_facts> facts(std::min(block, pages.size()));
    for (size_t from = 0; from < pages.size(); from += block) {
        const size_t n = std::min(block, pages.size() - from);
        s.describe(std::span<const int32_t>(pages.data() + from, n),
                   std::span<folvane::page_facts>(facts.data(), n));
        for (size_t i = 0; i < n; i++) f(from + i, facts[i]);
    }
}

// info on one file: the page count and the chosen pages' rotations and
// displayed sizes, as a table or one JSON object (with the file's name when named).
folvane_cli::file_report info_file(const options& o, const std::string& input, bool named) {
    file_work w{o, input, named, {}};
    folvane::session s;
    std::vector<int> pages;
    if (!w.load_and_select(s, pages)) return std::move(w.report);
    std::vector<folvane::page_orientation> found;
    if (o.orientation && !oriented(s, pages, found)) {
        w.fail(folvane::session::last_error());
        return std::move(w.report);
    }

    std::string& out = w.report.out;
    // With one input nothing else is waiting for standard output, so the text
    // goes out in chunks as it is made instead of being held whole.
    const bool stream = o.inputs.size() == 1;
    auto spill = [&] {
        if (stream && out.size() >= (size_t{1} << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    };
    if (o.json) {
        out += "{";
        if (named) out += "\"file\": " + json_string(input) + ", ";
        append(out, "\"pages\": %d", s.page_count());
        if (o.have_pages) {
            out += ", \"page_numbers\": [";
            for (size_t i = 0; i < pages.size(); i++) {
                if (i) out += ", ";
                append_int(out, pages[i]);
                spill();
            }
            out += "]";
        }
        out += ", \"rotation\": [";
        for (size_t i = 0; i < pages.size(); i++) {
            if (i) out += ", ";
            append_int(out, s.rotation(pages[i]));
            spill();
        }
        out += "], \"size\": [";
        described(s, pages, [&](size_t i, const folvane::page_facts& f) {
            spill();
            if (i) out += ", ";
            const folvane::page_size& z = f.size;
            if (!z.known) {
                out += "null";
                return;
            }
            out += '[';
            out += z.width;
            out += ", ";
            out += z.height;
            out += ']';
        });
        out += "]";
        if (o.orientation) {
            out += ", \"orientation\": [";
            for (size_t i = 0; i < found.size(); i++) {
                const folvane::page_orientation& f = found[i];
                if (i) out += ", ";
                if (f.turn < 0)
                    out += "{\"turn\": null";
                else
                    append(out, "{\"turn\": %d", f.turn);
                append(out, ", \"confidence\": %.2f, \"method\": \"%s\"}", f.confidence,
                       folvane::method_name(f.method));
                spill();
            }
            out += "]";
        }
        out += "}\n";
    } else {
        if (named) out += "==> " + shown(input) + " <==\n";
        append(out, "pages: %d\npage  rotation     width    height%s\n", s.page_count(),
               o.orientation ? "     turn  confidence  method" : "");
        described(s, pages, [&](size_t i, const folvane::page_facts& f) {
            const folvane::page_size& z = f.size;
            append_int(out, pages[i], 4);
            out += "  ";
            append_int(out, f.rotation, 8);
            out += "  ";
            append_padded(out, z.known ? std::string_view(z.width) : "null", 8);
            out += "  ";
            append_padded(out, z.known ? std::string_view(z.height) : "null", 8);
            if (o.orientation) {
                const folvane::page_orientation& f = found[i];
                if (f.turn < 0)
                    append(out, "  %7s  %10.2f  %s (%s)", "unknown", f.confidence,
                           folvane::method_name(f.method), f.why);
                else
                    append(out, "  %7d  %10.2f  %s", f.turn, f.confidence,
                           folvane::method_name(f.method));
            }
            out += '\n';
            spill();
        });
    }
    // The file shrank under its mapping while the answers were read: they are
    // not the file's.
    if (s.changed_underneath()) w.fail("input file changed while reading: " + shown(input), false);
    return std::move(w.report);
}

// What input names, followed to the end of links ("-" is standard input);
// false when it names nothing that can be looked at.
bool stat_input(const std::string& input, folvane::file_facts& st) {
    return input == "-" ? folvane::facts_of_descriptor(0, st)
                        : folvane::facts_of_path(input.c_str(), st);
}

// Whether input is read to its end rather than sized: a pipe, a FIFO, a
// socket or a character device. Such an input can be read once.
bool is_stream(const folvane::file_facts& st) {
    return st.kind == folvane::file_kind::stream;
}

// Checks what both commands share: an input, well-formed ranges, no pipe or
// device named twice (two jobs would share its bytes); 0 or a usage code.
int check_common(const options& o) {
    if (o.inputs.empty()) return usage("missing INPUT file");
    if (o.have_pages) {
        std::string err = folvane_cli::ranges_syntax_error(o.pages);
        if (!err.empty()) return usage(err);
    }
    std::vector<std::pair<std::pair<uint64_t, uint64_t>, size_t>> streams;
    for (size_t i = 0; i < o.inputs.size(); i++) {
        folvane::file_facts st;
        if (!stat_input(o.inputs[i], st) || !is_stream(st)) continue;
        for (const auto& [id, j] : streams) {
            if (id != std::pair{st.dev, st.ino}) continue;
            const std::string& first = o.inputs[j];
            if (first == o.inputs[i])
                return usage(quote_name(first) +
                             " is given twice; a pipe or device can be read once");
            return usage(quote_name(o.inputs[i]) + " names the same pipe or device as " +
                         quote_name(first) + "; it can be read once");
        }
        streams.push_back({{st.dev, st.ino}, i});
    }
    return 0;
}

// Whether path names an existing directory.
bool is_directory(const std::string& path) {
    folvane::file_facts st;
    return folvane::facts_of_path(path.c_str(), st) && st.kind == folvane::file_kind::directory;
}

// The output path of every input, or a usage error: with --in-place the
// inputs themselves (no file named twice); with -o a directory, the input's
// base name in it (no base name twice); with -o and one input, that path.
std::string output_paths(const options& o, std::vector<std::string>& outputs) {
    if (o.in_place) {
        // A pipe or a device cannot take its result back: refused before it is read.
        std::set<std::pair<uint64_t, uint64_t>> seen;
        for (const std::string& in : o.inputs) {
            folvane::file_facts st;
            if (!folvane::facts_of_path(in.c_str(), st)) continue; // reported when it is opened
            if (st.kind != folvane::file_kind::regular)
                return "--in-place needs a regular file, not " + quote_name(in);
            if (!seen.insert({st.dev, st.ino}).second)
                return quote_name(in) + " names a file given before it";
        }
        outputs = o.inputs;
        return {};
    }
    const bool dir = is_directory(o.output);
    if (!dir) {
        if (o.inputs.size() > 1)
            return "-o must name an existing directory when more than one INPUT is given, not " +
                   quote_name(o.output);
        outputs = o.inputs;
        outputs[0] = o.output;
        return {};
    }
    std::set<std::string> names;
    for (const std::string& in : o.inputs) {
        if (in == "-")
            return "-o DIRECTORY needs INPUT files, not '-' (standard input has no name)";
        std::string base = utf8_of(path_of(in).filename());
        if (base.empty() || base == "." || base == "..")
            return "cannot take a file name from INPUT " + quote_name(in);
        if (!names.insert(base).second)
            return "two inputs have the base name " + quote_name(base) +
                   "; they would both be written to " +
                   shown(utf8_of(path_of(o.output) / path_of(base)));
        outputs.push_back(utf8_of(path_of(o.output) / path_of(base)));
    }
    return {};
}

// The number of files worked on at once: -j, else the online CPUs.
unsigned job_count(const options& o) {
    if (o.have_jobs) return static_cast<unsigned>(o.jobs);
    return folvane_cli::online_cpus();
}

// Files whose outputs are committed together at most: each waits with two
// descriptors open (the new file, its directory), and two groups are under
// way at once, kept well inside the limit.
size_t group_files() {
    size_t most = 256;
    if (const size_t limit = folvane_cli::descriptor_limit()) {
        const size_t room = limit > 64 ? (limit - 64) / 5 : 1;
        if (room < most) most = room > 0 ? room : 1;
    }
    return most;
}

// The commit of many outputs at once: each file's new output synced (on
// all threads together, so that the file system writes them together, a
// journal in few commits), then each renamed over its target (also on all
// threads: freeing the old file's blocks may wait for the disk), then each
// directory synced once. A file whose commit fails is reported, its target left as it was;
// the others are still committed.
struct group_commit {
    const std::vector<std::string>& inputs;
    const std::vector<std::string>& outputs;
    folvane::output_group staged;

    // Records the failure of a step of file i's commit.
    void fail(size_t i, folvane_cli::file_report& r) {
        const int cause = errno;
        r.failed = true;
        r.out.clear(); // no "wrote" line for a file not written
        r.err += "folvane: " + with_reason(cause, outputs[i]) + "\n";
    }

    folvane_cli::batch_commit steps() {
        folvane_cli::batch_commit c;
        c.max_files = group_files();
        folvane_cli::reserve_descriptors(4 * c.max_files + 64);
        c.sync = [this](size_t i, folvane_cli::file_report& r) {
            errno = 0;
            if (!staged.sync(i)) fail(i, r);
        };
        c.place = [this](size_t i, folvane_cli::file_report& r) {
            errno = 0;
            if (!staged.place(i)) fail(i, r);
        };
        c.close = [this](size_t first, size_t last) { staged.close(first, last); };
        return c;
    }
};

// Runs job for every input, prints each report in the order given (with an
// empty line between the outputs of two files when spaced) and a progress
// line while it runs; the exit code. With commit, the outputs are committed
// a group at a time.
int run_files(const options& o, bool count_pages, bool spaced,
              const std::function<folvane_cli::file_report(size_t)>& job,
              const folvane_cli::batch_commit* commit = nullptr) {
    const size_t n = o.inputs.size();
    folvane_cli::progress bar(n, count_pages,
                              n > 1 && !o.quiet && folvane_cli::stderr_is_terminal());
    bool any_failed = false, any_output = false;
    folvane_cli::run_batch(
        n, job_count(o), job,
        [&](size_t, folvane_cli::file_report& r) {
            bar.clear();
            if (!r.out.empty()) {
                if (spaced && any_output) std::fputc('\n', stdout);
                std::fwrite(r.out.data(), 1, r.out.size(), stdout);
                any_output = true;
            }
            if (!r.err.empty()) {
                std::fflush(stdout);
                std::fwrite(r.err.data(), 1, r.err.size(), stderr);
            }
            any_failed |= r.failed;
        },
        [&](size_t done, int64_t turned) { bar.update(done, turned); }, commit);
    bar.clear();
    int rc = finish_output();
    return rc ? rc : any_failed ? exit_failure : 0;
}

// folvane rotate: every input turned and written, in parallel.
int run_rotate(const options& o) {
    if (o.auto_turn && (o.have_by || o.have_to))
        return usage(std::string("give either --auto or ") + (o.have_by ? "--by" : "--to") +
                     ", not both");
    if (!o.auto_turn && o.have_by == o.have_to)
        return usage(o.have_by ? "give either --by or --to, not both"
                               : "missing --by, --to or --auto");
    if (o.have_min_confidence && !o.auto_turn) return usage("--min-confidence needs --auto");
    if (o.have_output == o.in_place)
        return usage(o.in_place ? "give either -o or --in-place, not both"
                                : "missing -o OUTPUT or --in-place");
    if (int rc = check_common(o)) return rc;
    for (const std::string& in : o.inputs)
        if (in == "-" && (o.in_place || o.incremental))
            return usage(o.in_place ? "--in-place needs an INPUT file, not '-'"
                                    : "--incremental needs an INPUT file, not '-'");
    std::vector<std::string> outputs;
    std::string err = output_paths(o, outputs);
    if (!err.empty()) return usage(err);
    const bool named = o.inputs.size() > 1;
    if (named && !o.incremental) {
        // Many files rewritten: their outputs are committed together.
        group_commit g{o.inputs, outputs, folvane::output_group(o.inputs.size())};
        const folvane_cli::batch_commit steps = g.steps();
        return run_files(
            o, true, false,
            [&](size_t i) { return rotate_file(o, o.inputs[i], outputs[i], named, &g.staged, i); },
            &steps);
    }
    return run_files(o, true, false,
                     [&](size_t i) { return rotate_file(o, o.inputs[i], outputs[i], named); });
}

// folvane info: every input described, in parallel.
int run_info(const options& o) {
    if (int rc = check_common(o)) return rc;
    const bool named = o.inputs.size() > 1;
    return run_files(o, false, named && !o.json,
                     [&](size_t i) { return info_file(o, o.inputs[i], named); });
}

// Reads the password --password-file or --password=- names into o.password; 0 or
// the exit code of the failure.
int take_password(options& o) {
    if (o.have_password && o.have_password_file)
        return usage("give either --password or --password-file, not both");
    std::string why;
    if (o.have_password_file) {
        if (o.password_file == "-" &&
            std::find(o.inputs.begin(), o.inputs.end(), "-") != o.inputs.end())
            return usage("--password-file - and INPUT - cannot both read standard input");
        if (!folvane_cli::read_password_file(o.password_file, o.password, why)) return failure(why);
        o.have_password = true;
    } else if (o.have_password && o.password == "-") {
        if (!folvane_cli::prompt_password(o.password, why)) return failure(why);
    }
    return 0;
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
    if (int rc = take_password(o)) return rc;
    // A mapped input costs no copy; a file cut short under it fails that file.
    if (!rotate)
        o.map_inputs = folvane_cli::guard_mapped_inputs(&folvane::session::mapped_input_fault);
    const int rc = rotate ? run_rotate(o) : run_info(o);
    folvane_cli::wipe(o.password);
    return rc;
}

} // namespace

// Runs the command; nothing is thrown out of here.
int main(int argc, char** argv) {
    folvane_cli::prepare_streams();
    try {
        std::vector<std::string> args = folvane_cli::utf8_arguments(argc, argv);
        std::vector<char*> ptrs;
        for (std::string& a : args) ptrs.push_back(a.data());
        ptrs.push_back(nullptr);
        return run(static_cast<int>(args.size()), ptrs.data());
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure("unexpected error");
    }
}
