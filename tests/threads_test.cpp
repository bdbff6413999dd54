// Tests of calls on many threads at once: each thread reads its own error
// text while others fail or succeed, and sessions on different threads.
#include "folvane.h"
#include "session.hpp"

#include "error.hpp"
#include "support/fixture.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef _WIN32
// The threads' meeting point on a mutex and a condition variable: the C++
// library's std::barrier waits on atomics, which without futexes (mingw-w64's
// GCC 12) can miss a wake-up and hang.
class meeting {
  public:
    explicit meeting(int count) : count_(count) {}
    void arrive_and_wait() {
        std::unique_lock l(m_);
        const long gen = generation_;
        if (++arrived_ == count_) {
            arrived_ = 0;
            generation_++;
            cv_.notify_all();
            return;
        }
        cv_.wait(l, [&] { return generation_ != gen; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    const int count_;
    int arrived_ = 0;
    long generation_ = 0;
};
#else
using meeting = std::barrier<>;
#endif

constexpr int k_threads = 12;
constexpr int k_rounds = 10;

// Four pages with the rotations 270, 90, 0 and 270.
std::string four_pages() {
    return fixture::make_pdf({
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R 6 0 R]/Count 4/Rotate 270>>",
        "<</Type/Page/Parent 2 0 R>>",
        "<</Type/Page/Parent 2 0 R/Rotate 450>>",
        "<</Type/Page/Parent 2 0 R/Rotate 0>>",
        "<</Type/Page/Parent 2 0 R>>",
    });
}
const int k_start[] = {270, 90, 0, 270};

std::string out_range(int page) {
    return "page " + std::to_string(page) + " out of range (document has 4 pages)";
}

// Every round each thread makes one call of its own kind (failing with a
// message of its own, or succeeding), then all wait, then each checks the
// text it reads: with one text for all threads, all but one would see another's.
TEST(Threads, EachThreadReadsItsOwnErrorText) {
    const std::string in = fixture::write_temp("threads-in.pdf", four_pages());
    const std::string dir = fixture::temp_dir();
    meeting sync(k_threads);
    std::vector<std::vector<std::string>> problems(k_threads);

    auto work = [&](int t) {
        std::vector<std::string>& bad = problems[static_cast<size_t>(t)];
        const std::string out = dir + "/threads-out-" + std::to_string(t) + ".pdf";
        for (int r = 0; r < k_rounds; r++) {
            int got = 0, want = 0;
            std::string message;
            switch ((t + r) % 6) {
            case 0: {
                std::string missing =
                    dir + "/missing-" + std::to_string(t) + "-" + std::to_string(r) + ".pdf";
                got = folvane_get_rotation(missing.c_str(), 1);
                want = -1;
                message = "cannot open " + missing;
                break;
            }
            case 1: {
                int page = 5 + t * 100 + r;
                got = folvane_get_rotation(in.c_str(), page);
                want = -1;
                message = out_range(page);
                break;
            }
            case 2: {
                int page = 1 + (t + r) % 4;
                got = folvane_page(in.c_str(), out.c_str(), page, 90);
                want = 1;
                if (got == 1 &&
                    folvane_get_rotation(out.c_str(), page) != (k_start[page - 1] + 90) % 360)
                    bad.push_back("round " + std::to_string(r) + ": wrong rotation written");
                break;
            }
            case 3: {
                int degrees = 1000 * t + r;
                got = folvane_all(in.c_str(), out.c_str(), degrees);
                want = 0;
                message = "degrees must be 90, 180 or 270 (got " + std::to_string(degrees) + ")";
                break;
            }
            case 4: {
                const int pages[] = {1, 200 + t, 3};
                got = folvane_pages(in.c_str(), out.c_str(), pages, 3, 180);
                want = 0;
                message = out_range(200 + t);
                break;
            }
            default:
                // Emptying this thread's text leaves the others' alone.
                folvane_get_rotation(nullptr, 1);
                folvane_cleanup();
                break;
            }
            sync.arrive_and_wait();
            std::string text = folvane_last_error();
            if (got != want || text != message)
                bad.push_back("round " + std::to_string(r) + ": result " + std::to_string(got) +
                              ", text \"" + text + "\", wanted " + std::to_string(want) + ", \"" +
                              message + "\"");
            sync.arrive_and_wait();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; t++) threads.emplace_back(work, t);
    for (auto& th : threads) th.join();
    for (int t = 0; t < k_threads; t++)
        for (const std::string& p : problems[static_cast<size_t>(t)])
            ADD_FAILURE() << "thread " << t << ", " << p;
}

// A thread starts with an empty text, and its failure leaves the text of
// the thread that started it as it was.
TEST(Threads, NewThreadStartsEmptyAndLeavesOthersAlone) {
    EXPECT_EQ(folvane_get_rotation(nullptr, 1), -1);
    std::string at_start, after;
    std::thread([&] {
        at_start = folvane_last_error();
        folvane_get_rotation("", 0);
        after = folvane_last_error();
    }).join();
    EXPECT_EQ(at_start, "");
    EXPECT_EQ(after, "page_number must be >= 1 (got 0)");
    EXPECT_STREQ(folvane_last_error(), "NULL path argument");
}

// Sessions on several threads at once, over one input: each turns its own
// way, writes its own file, and reads back exactly its own turns.
TEST(Threads, SessionsOnSeveralThreads) {
    const std::string in = fixture::write_temp("sessions-in.pdf", four_pages());
    const std::string dir = fixture::temp_dir();
    meeting sync(k_threads);
    std::vector<std::string> problems(k_threads);

    auto work = [&](int t) {
        std::string& bad = problems[static_cast<size_t>(t)];
        folvane::session s;
        sync.arrive_and_wait();
        if (t % 4 == 3) {
            // Some threads fail to load, each with its own path.
            std::string missing = dir + "/no-session-" + std::to_string(t) + ".pdf";
            if (s.load(missing.c_str()) || folvane::last_error() != "cannot open " + missing)
                bad = std::string("load: ") + folvane::last_error();
            return;
        }
        if (!s.load(in.c_str())) {
            bad = std::string("load: ") + folvane::last_error();
            return;
        }
        const int32_t page = 1 + t % 4;
        const int32_t pages[] = {page};
        const int32_t by = 90 * (1 + t % 3);
        if (!s.turn(pages, folvane::turn_mode::by, by)) bad = "turn";
        const int32_t beyond[] = {5 + t};
        if (s.turn(beyond, folvane::turn_mode::to, 0) || folvane::last_error() != out_range(5 + t))
            bad = std::string("turn out of range: ") + folvane::last_error();
        const std::string out = dir + "/session-out-" + std::to_string(t) + ".pdf";
        if (!s.write(out.c_str())) {
            bad = std::string("write: ") + folvane::last_error();
            return;
        }
        folvane::session back;
        if (!back.load(out.c_str())) {
            bad = std::string("reload: ") + folvane::last_error();
            return;
        }
        for (int32_t p = 1; p <= 4; p++) {
            int64_t want = p == page ? (k_start[p - 1] + by) % 360 : k_start[p - 1];
            if (back.rotation(p) != want || s.rotation(p) != want)
                bad += "page " + std::to_string(p) + " ";
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; t++) threads.emplace_back(work, t);
    for (auto& th : threads) th.join();
    for (int t = 0; t < k_threads; t++)
        EXPECT_EQ(problems[static_cast<size_t>(t)], "") << "thread " << t;
}

} // namespace
