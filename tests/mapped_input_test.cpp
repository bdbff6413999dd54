// Inputs read through a mapping of the file: the same answers as a read, and a
// file cut short underneath the mapping met as a changed input, not a crash.
#include "session.hpp"

#include "error.hpp"
#include "support/fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using folvane::session;

namespace {

// Pages whose dictionaries lie well past the first pages of the file, each with
// its own box and rotation, after a comment that pads the file.
std::string padded_pages(int pages) {
    std::string kids;
    for (int i = 0; i < pages; i++) kids += std::to_string(3 + i) + " 0 R ";
    std::vector<std::string> objs = {
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pages) + ">>",
    };
    for (int i = 0; i < pages; i++)
        objs.push_back("<</Type/Page/Parent 2 0 R/Rotate " + std::to_string(90 * (i % 4)) +
                       "/MediaBox[0 0 " + std::to_string(100 + i) + " 200]>>\n%" +
                       std::string(5000, 'x'));
    return fixture::make_pdf(objs);
}

struct answers {
    int32_t pages = 0;
    std::vector<int64_t> rotations;
    std::vector<std::string> sizes;
    bool operator==(const answers&) const = default;
};

answers answers_of(const session& s) {
    answers a;
    a.pages = s.page_count();
    for (int32_t p = 1; p <= a.pages; p++) {
        a.rotations.push_back(s.rotation(p));
        const folvane::page_size z = s.size(p);
        a.sizes.push_back(z.known ? z.width + "x" + z.height : "unknown");
    }
    return a;
}

void on_bus(int sig, siginfo_t* info, void*) {
    if (session::mapped_input_fault(info->si_addr)) return;
    std::signal(sig, SIG_DFL);
    raise(sig);
}

void guard() {
    struct sigaction sa {};
    sa.sa_sigaction = on_bus;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGBUS, &sa, nullptr), 0);
}

TEST(MappedInput, AnswersAsARead) {
    const std::string path = fixture::write_temp("mapped-answers.pdf", padded_pages(6));
    session read, mapped;
    ASSERT_TRUE(read.load(path.c_str())) << folvane::last_error();
    mapped.read_mapped(true);
    ASSERT_TRUE(mapped.load(path.c_str())) << folvane::last_error();
    EXPECT_EQ(answers_of(mapped), answers_of(read));
    EXPECT_FALSE(mapped.changed_underneath());
    EXPECT_FALSE(read.changed_underneath());
    // A pipe has nothing to map: it is read as before.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string bytes = fixture::read_file(path);
    const pid_t writer = fork();
    if (writer == 0) {
        close(fds[0]);
        (void)!write(fds[1], bytes.data(), bytes.size());
        _exit(0);
    }
    close(fds[1]);
    session piped;
    piped.read_mapped(true);
    const std::string name = "/dev/fd/" + std::to_string(fds[0]);
    EXPECT_TRUE(piped.load(name.c_str())) << folvane::last_error();
    close(fds[0]);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(answers_of(piped), answers_of(read));
}

TEST(MappedInput, FileCutShortUnderneathIsAChangedInput) {
    // In a child: the handler is the process's own, as in the command.
    const std::string path = fixture::write_temp("mapped-cut.pdf", padded_pages(6));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        guard();
        session s;
        s.read_mapped(true);
        if (!s.load(path.c_str())) _exit(10);
        if (s.changed_underneath()) _exit(11);
        if (truncate(path.c_str(), 4096) != 0) _exit(12);
        // The page values are read from the mapping, past the file's new end.
        for (int32_t p = 1; p <= s.page_count(); p++) (void)s.size(p);
        _exit(s.changed_underneath() ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MappedInput, OtherFaultsStillEndTheProcess) {
    // A mapping that is not an input's: the handler passes the fault on.
    const std::string path = fixture::write_temp("mapped-other.bin", std::string(8192, 'a'));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        guard();
        const int fd = open(path.c_str(), O_RDONLY);
        void* m = mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED || truncate(path.c_str(), 0) != 0) _exit(12);
        volatile const char* p = static_cast<const char*>(m);
        _exit(p[4096] == 0 ? 20 : 21);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
}

} // namespace
