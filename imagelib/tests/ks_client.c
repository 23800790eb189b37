/* A C program that uses libimagewright.so by its exported names only, with
 * right and wrong record sizes. Drive A: must hold a boot diskette (the
 * settings store names it). Exit status 0 when every result was as expected. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "imagewright.h"

/* Calls the exported functions in a fixed order and compares each result with the expected code,
   counting mismatches instead of stopping. The steps build on each other: the image created first
   is the one later opened, filled and copied, and the copy is then used for the failing opens.
   Only one image can be open at a time, so each successful open is closed before the next part.
   The program expects to run without a display, where questions are answered with -4 instead of a
   dialog. */
static int failures;

/* Evaluates the expression once, which matters because most of them are calls with effects, and
   prints its source text on a mismatch. The do-while makes it a single statement. */
#define CHECK(expr, want)                                                                                  \
    do {                                                                                                   \
        long got_ = (long)(expr);                                                                          \
        if (got_ != (long)(want)) {                                                                        \
            fprintf(stderr, "ks_client.c:%d: %s gave %ld, want %ld\n", __LINE__, #expr, got_, (long)(want)); \
            failures++;                                                                                    \
        }                                                                                                  \
    } while (0)

static unsigned progressCalls;
static uint32_t lastMessage;
static unsigned lastPercent;

/* Called by the library during creation. A percent of 0 means no new value, so the last real one
   is kept. */
static void Progress(uint32_t message, const KSProgressRecord* record) {
    progressCalls++;
    lastMessage = message;
    if (record->kind != 1) failures++;
    if (record->percent) lastPercent = record->percent;
}

/* A file that cannot be opened ends the program with 2, which sets trouble in the surroundings
   apart from the 1 for failed checks. */
static void WriteText(const char* path, const char* text) {
    FILE* f = fopen(path, "wb");
    if (!f) {
        perror(path);
        exit(2);
    }
    fputs(text, f);
    fclose(f);
}

/* The caller frees the result. The extra byte keeps malloc from being asked for 0 bytes when the
   file is empty. */
static unsigned char* ReadAll(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        perror(path);
        exit(2);
    }
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* data = malloc((size_t)*size + 1);
    if (!data || fread(data, 1, (size_t)*size, f) != (size_t)*size) exit(2);
    fclose(f);
    return data;
}

static int SameContent(const char* path, const unsigned char* data, long size) {
    long now = 0;
    unsigned char* current = ReadAll(path, &now);
    /* The lengths are compared first, so memcmp does not read past the end of a shorter file. */
    int same = now == size && memcmp(current, data, (size_t)size) == 0;
    free(current);
    return same;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: ks_client FOLDER\n");
        return 2;
    }
    const char* dir = argv[1];
    char image[256], folder[256], copy[256], a[256], b[256], menu[256];
    snprintf(image, sizeof image, "%s/boot.img", dir);
    snprintf(folder, sizeof folder, "%s/", dir);
    snprintf(copy, sizeof copy, "%s/copy.img", dir);
    snprintf(a, sizeof a, "%s/a.txt", dir);
    snprintf(b, sizeof b, "%s/b.txt", dir);
    snprintf(menu, sizeof menu, "%s/menu.pxe", dir);

    CHECK(KSIMGVer(), KS_VERSION);
    /* The mask ignores the lowest four bits of the upper half: 0x0123 & 0xFFF0 is 0x0120, so
       0x0120 to 0x012F pass. */
    CHECK((KSIMGVer() >> 16) & 0xFFF0, 0x0120);
    CHECK(KSSetApplication(7), 7);

    /* Creation from the diskette in drive A:. */
    CreateImageRecord c;
    memset(&c, 0, sizeof c);
    c.fileName = image;
    c.system = 1;
    /* One byte short of the real size; the record is refused before anything is created. */
    c.cbSize = sizeof c - 1;
    CHECK(KSCreateImage(&c), -1);
    c.cbSize = 36; /* the size of the record with 32-bit pointers is not this one's */
    CHECK(KSCreateImage(&c), -1);
    c.cbSize = sizeof c;
    c.progressWindow = Progress;
    c.progressMessage = 2000;
    CHECK(KSCreateImage(&c), 0);
    CHECK(progressCalls > 0, 1);
    CHECK(lastMessage, 2000);
    c.fileName = folder; /* a folder asks for the create dialog */
    CHECK(KSCreateImage(&c), -4);
    c.fileName = image;
    c.progressWindow = NULL;
    CHECK(KSCreateImage(&c), 0);
    CHECK(c.progressWindow == NULL, 1);
    /* The record is written to as well: 2000 from the earlier call has become 1034, while the
       callback stays NULL. */
    CHECK(c.progressMessage, 1034);
    c.capacityMB = 1;
    CHECK(KSCreateImage(&c), -15);

    /* Open, add, close. */
    CHECK(KSAddFiles(NULL, NULL), -21);
    OpenImageRecord o;
    memset(&o, 0, sizeof o);
    o.cbSize = 12;
    o.imageFile = image;
    CHECK(KSOpenImage(&o), -1);
    o.cbSize = sizeof o;
    CHECK(KSOpenImage(&o), 0);
    /* A second open is refused and leaves the first image open, as the adds below need it. */
    CHECK(KSOpenImage(&o), -20);
    WriteText(a, "first file\n");
    WriteText(b, "second file\n");
    char list[600];
    /* The list is a row of names, each ended by a zero byte, with one more zero after the last.
       snprintf does not count the zero it writes, hence the + 1. */
    size_t n = (size_t)snprintf(list, sizeof list, "%s", a) + 1;
    n += (size_t)snprintf(list + n, sizeof list - n, "%s", b) + 1;
    list[n] = 0;
    CHECK(KSAddFiles("X\\Y", list), 0);
    CHECK(KSAddFiles("", list), 0);
    /* NULL means the root just as "" does, so A.TXT is already there from the call before. */
    CHECK(KSAddFiles(NULL, list), -4); /* nobody to answer the replace question */
    /* The written zero and the literal's own one together end the list. */
    CHECK(KSAddFiles(NULL, "/no/such/file\0"), -8);
    CHECK(KSCloseImage(), 0);
    /* Closing with nothing open is not an error. */
    CHECK(KSCloseImage(), 0);
    CHECK(KSAddFiles(NULL, list), -21);

    /* Open with a copy. */
    o.imageFile = copy;
    o.sourceFile = image;
    CHECK(KSOpenImage(&o), 0);
    CHECK(KSCloseImage(), 0);
    /* A mode that can be recognised later, when the image is copied onto itself. */
    CHECK(chmod(copy, 0640), 0);
    long size = 0;
    unsigned char* before = ReadAll(copy, &size);
    /* 1440 * 1024 is 1474560 bytes for the volume alone; the header makes the file larger. */
    CHECK(size > 1440 * 1024, 1);
    /* A copy that cannot be made leaves the image byte for byte as it was. */
    o.sourceFile = "/no/such/image";
    CHECK(KSOpenImage(&o), -7);
    CHECK(SameContent(copy, before, size), 1);
    o.sourceFile = dir; /* a folder */
    CHECK(KSOpenImage(&o), -7);
    CHECK(SameContent(copy, before, size), 1);
    /* The image as its own source stays whole, with its permissions. */
    o.sourceFile = copy;
    CHECK(KSOpenImage(&o), 0);
    CHECK(KSCloseImage(), 0);
    CHECK(SameContent(copy, before, size), 1);
    struct stat st;
    CHECK(stat(copy, &st), 0);
    /* The mask drops the file type bits and leaves the permissions. */
    CHECK(st.st_mode & 07777, 0640);
    free(before);
    o.imageFile = "/no/such/folder/copy.img";
    o.sourceFile = image;
    CHECK(KSOpenImage(&o), -5);
    o.imageFile = copy;
    o.sourceFile = a; /* not an image */
    CHECK(KSOpenImage(&o), -6);
    /* After a failed open no image is left open, so adding is refused. */
    CHECK(KSAddFiles(NULL, list), -21);

    /* Menu files. */
    MultiRecord m;
    memset(&m, 0, sizeof m);
    m.cbSize = sizeof m - 4;
    m.menuType = 4;
    m.fileName = menu;
    m.entryCount = 2;
    m.waitSeconds = 10;
    strcpy(m.title, "Choose");
    strcpy(m.descriptions[0], "DOS");
    strcpy(m.imageNames[0], "boot.img");
    strcpy(m.descriptions[1], "Local disk");
    CHECK(KSCreateMulti(&m), -1);
    CHECK(KSReadMulti(&m), -1);
    m.cbSize = sizeof m;
    CHECK(KSCreateMulti(&m), 0);
    m.menuType = 3;
    CHECK(KSCreateMulti(&m), -18);
    MultiRecord r;
    /* Cleared so that the values checked below can only come from the file. */
    memset(&r, 0, sizeof r);
    r.cbSize = sizeof r;
    r.fileName = menu;
    CHECK(KSReadMulti(&r), 0);
    /* Still 4: the refused call with type 3 did not replace the file written before it. */
    CHECK(r.menuType, 4);
    CHECK(r.entryCount, 2);
    CHECK(r.waitSeconds, 10);
    CHECK(strcmp(r.title, "Choose"), 0);
    CHECK(strcmp(r.imageNames[0], "boot.img"), 0);
    CHECK(strcmp(r.descriptions[1], "Local disk"), 0);
    r.fileName = image; /* an image is no menu file */
    CHECK(KSReadMulti(&r), -2);

    return failures ? 1 : 0;
}
