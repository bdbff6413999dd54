/* rotate_all: a host program in C that turns every page of a PDF file by 90
 * degrees and prints the first page's rotation before and after. */
#include <folvane.h>

#include <stdio.h>

/* Usage: rotate_all IN.pdf OUT.pdf. Exit 0 on success, 1 with the library's message. */
int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: rotate_all IN.pdf OUT.pdf\n");
        return 2;
    }
    folvane_init();
    int before = folvane_get_rotation(argv[1], 1);
    if (before < 0 || !folvane_all(argv[1], argv[2], 90)) {
        fprintf(stderr, "rotate_all: %s\n", folvane_last_error());
        folvane_cleanup();
        return 1;
    }
    int after = folvane_get_rotation(argv[2], 1);
    if (after < 0) {
        fprintf(stderr, "rotate_all: %s\n", folvane_last_error());
        folvane_cleanup();
        return 1;
    }
    printf("page 1: %d -> %d\n", before, after);
    folvane_cleanup();
    return 0;
}
