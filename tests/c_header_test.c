/* The public header is plain C and the shared library answers from C: the seven
 * functions and the document interface, on a small file written here. */
#include "folvane.h"

#include <stdio.h>
#include <string.h>

/* Two pages: the first inherits /Rotate 90, the second has its own MediaBox. */
static const char two_pages[] =
    "%PDF-1.4\n"
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Rotate 90 "
    "/MediaBox [0 0 612 792] >>\nendobj\n"
    "3 0 obj\n<< /Type /Page /Parent 2 0 R >>\nendobj\n"
    "4 0 obj\n<< /Type /Page /Parent 2 0 R /Rotate 0 /MediaBox [0 0 595.276 841.89] >>\n"
    "endobj\n"
    "trailer\n<< /Root 1 0 R >>\n%%EOF\n";

/* The document interface from C; 0 when every answer is the expected one. */
static int documents(void) {
    const char* in = "c_header_test_in.pdf";
    const char* out = "c_header_test_out.pdf";
    char w[FOLVANE_NUMBER_MAX], h[FOLVANE_NUMBER_MAX];
    const int second[1] = {2};
    struct folvane_orientation o[2];
    enum folvane_error_kind kind;
    folvane_doc* doc;
    int ok = 1;
    FILE* f = fopen(in, "wb");
    if (!f || fwrite(two_pages, 1, sizeof two_pages - 1, f) != sizeof two_pages - 1) return 1;
    if (fclose(f) != 0) return 1;

    if (folvane_doc_open(NULL) != NULL) return 1;
    kind = (enum folvane_error_kind)folvane_last_error_kind();
    if (kind != FOLVANE_ERR_ARGUMENT || folvane_last_errno() != 0) return 1;
    if (folvane_doc_page_count(NULL) != -1) return 1;
    if (strcmp(folvane_last_error(), "NULL document") != 0) return 1;

    doc = folvane_doc_open(in);
    if (!doc) return 1;
    ok = ok && folvane_last_error_kind() == FOLVANE_OK;
    ok = ok && folvane_doc_page_count(doc) == 2;
    ok = ok && folvane_doc_rotation(doc, 1) == 90 && folvane_doc_rotation(doc, 2) == 0;
    ok =
        ok && folvane_doc_size(doc, 1, w, h) == 1 && strcmp(w, "792") == 0 && strcmp(h, "612") == 0;
    ok = ok && folvane_doc_size(doc, 2, w, h) == 1 && strcmp(w, "595.276") == 0 &&
         strcmp(h, "841.89") == 0;
    /* Pages without content have no orientation answer. */
    ok = ok && folvane_doc_orientations(doc, NULL, 0, o) == 1;
    ok = ok && o[0].turn == -1 && o[0].method == FOLVANE_ORIENT_NONE && o[0].confidence == 0 &&
         strcmp(o[1].reason, "no text") == 0;
    ok = ok && folvane_doc_turn(doc, NULL, 0, -90) == 1;
    ok = ok && folvane_doc_set_rotation(doc, second, 1, 180) == 1;
    ok = ok && folvane_doc_rotation(doc, 1) == 0 && folvane_doc_rotation(doc, 2) == 180;
    ok = ok && folvane_doc_save(doc, out, 0) == 1;
    ok = ok && folvane_get_rotation(out, 1) == 0 && folvane_get_rotation(out, 2) == 180;
    /* The file has no cross-reference data to update. */
    ok = ok && folvane_doc_save(doc, out, FOLVANE_SAVE_INCREMENTAL) == 0 &&
         folvane_last_error_kind() == FOLVANE_ERR_DAMAGED;
    folvane_doc_close(doc);
    folvane_doc_close(NULL);

    ok = ok && folvane_doc_open("c_header_test_missing.pdf") == NULL &&
         folvane_last_error_kind() == FOLVANE_ERR_OPEN && folvane_last_errno() != 0;
    remove(in);
    remove(out);
    return ok ? 0 : 1;
}

int main(void) {
    if (folvane_init() != 1) return 1;
    if (strcmp(folvane_last_error(), "") != 0) return 1;
    if (folvane_all(NULL, NULL, 45) != 0) return 1;
    if (strcmp(folvane_last_error(), "NULL path argument") != 0) return 1;
    if (folvane_get_rotation("x.pdf", -3) != -1) return 1;
    if (strcmp(folvane_last_error(), "page_number must be >= 1 (got -3)") != 0) return 1;
    folvane_cleanup();
    if (folvane_last_error()[0] != '\0') return 1;
    if (documents() != 0) return 1;
    puts("c interface ok");
    return 0;
}
