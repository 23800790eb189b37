/* A C program that opens the image view through libimagewright.so alone:
 * ks_view_client IMAGE. Exit status 0 when every result was as expected. */
#include <stdio.h>
#include <string.h>

#include "imagewright.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: ks_view_client IMAGE\n");
        return 2;
    }
    int failures = 0;
    ViewImageRecord record;
    memset(&record, 0, sizeof record);
    record.cbSize = sizeof record - 1;
    record.fileName = argv[1];
    if (KSViewImage(&record) != -1) failures++;

    record.cbSize = sizeof record;
    record.fileName = "/nonexistent/boot.img";
    if (KSViewImage(&record) != 0) failures++;

    record.fileName = argv[1];
    int32_t result = KSViewImage(&record);
    printf("KSViewImage returned %d\n", (int)result);
    if (result != 0) failures++;
    return failures ? 1 : 0;
}
