/* doc_host.c: a host program that asks every page's rotation and size of one file,
 * through the document interface, against one folvane_get_rotation call per page. */
#include "folvane.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Opens the file once and times the questions for every page, then times whole-file calls on the
   sampled pages and scales their mean up to the page count. Times are differences of now(), whose
   monotonic clock does not jump when the wall clock is set. */
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    char w[FOLVANE_NUMBER_MAX], h[FOLVANE_NUMBER_MAX];
    const int samples = argc > 2 ? atoi(argv[2]) : 5;
    double t0, open_s, ask_s, per_page_s;
    long long checksum = 0;
    folvane_doc* doc;
    int pages, p;
    /* atoi gives 0 for text that is no number, so such a count is refused here, before it could
       become a divisor. */
    if (argc < 2 || samples < 1) {
        fprintf(stderr, "usage: %s FILE.pdf [PAGES-SAMPLED]\n", argv[0]);
        return 2;
    }
    t0 = now();
    doc = folvane_doc_open(argv[1]);
    if (!doc) {
        fprintf(stderr, "%s\n", folvane_last_error());
        return 1;
    }
    open_s = now() - t0;
    pages = folvane_doc_page_count(doc);
    t0 = now();
    for (p = 1; p <= pages; p++) {
        checksum += folvane_doc_rotation(doc, p);
        checksum += folvane_doc_size(doc, p, w, h);
    }
    ask_s = now() - t0;
    folvane_doc_close(doc);

    /* A few pages spread over the file, each a whole call; the rest extrapolated. */
    t0 = now();
    for (p = 0; p < samples; p++) {
        /* Spreads the samples evenly from the first page to the last: 5 samples of 101 pages ask
           1, 26, 51, 76 and 101. A single sample divides by 1 and asks page 1. The product is
           taken in long long so that it cannot overflow an int. */
        const int page = 1 + (int)((long long)p * (pages - 1) / (samples > 1 ? samples - 1 : 1));
        if (folvane_get_rotation(argv[1], page) < 0) {
            fprintf(stderr, "%s\n", folvane_last_error());
            return 1;
        }
    }
    per_page_s = (now() - t0) / samples;

    printf("pages                  %d\n", pages);
    printf("open                   %.3f s\n", open_s);
    printf("every rotation + size  %.3f s (%.2f us a page)\n", ask_s, ask_s * 1e6 / pages);
    printf("document total         %.3f s\n", open_s + ask_s);
    printf("get_rotation per page  %.3f s (%d sampled)\n", per_page_s, samples);
    printf("get_rotation, all      %.0f s (extrapolated)\n", per_page_s * pages);
    printf("ratio                  %.0fx\n", per_page_s * pages / (open_s + ask_s));
    printf("checksum               %lld\n", checksum);
    return 0;
}
