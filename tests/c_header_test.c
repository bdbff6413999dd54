/* The public header is plain C and the shared library answers from C. */
#include "folvane.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    if (folvane_init() != 1) return 1;
    if (strcmp(folvane_last_error(), "") != 0) return 1;
    if (folvane_all(NULL, NULL, 45) != 0) return 1;
    if (strcmp(folvane_last_error(), "NULL path argument") != 0) return 1;
    if (folvane_get_rotation("x.pdf", -3) != -1) return 1;
    if (strcmp(folvane_last_error(), "page_number must be >= 1 (got -3)") != 0) return 1;
    folvane_cleanup();
    if (folvane_last_error()[0] != '\0') return 1;
    puts("c interface ok");
    return 0;
}
