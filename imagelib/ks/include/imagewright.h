/* The exported interface of libimagewright.so: boot images and menu boot
 * files for other programs, in C.
 *
 * Every function that takes a record takes one whose first 32-bit field,
 * cbSize, is the record's own size (sizeof the record as declared here);
 * any other size returns -1 before anything else happens. Results: 0
 * success, 1 a file that is not a usable image, negative codes for failures
 * (KS_ERR_*). KSIMGVer returns the version, KSSetApplication the value it
 * stores. Call the functions from one thread at a time.
 *
 * Window handles are opaque pointers of the host program's toolkit. A
 * progress "window" is a function that receives the message number and the
 * progress record, as a window receives a message. */
#ifndef IMAGEWRIGHT_H
#define IMAGEWRIGHT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KS_VERSION 0x01200002u /* interface 1.20, build 2 */

typedef void* KSWindow;

/* One progress report: kind is always 1; text NULL keeps the second line;
 * percent 0 keeps the bar. */
typedef struct KSProgressRecord {
    uint32_t kind;
    const char* text;
    uint32_t percent;
} KSProgressRecord;

typedef void (*KSProgressWindow)(uint32_t message, const KSProgressRecord* record);

typedef struct CreateImageRecord {
    uint32_t cbSize;
    KSWindow hwndOwner;
    char* fileName;              /* buffer of at least 256 bytes */
    uint32_t system;             /* 1 TCP/IP, 2 NetWare */
    uint32_t imageOptions;       /* 0x10 track copy, 0x20 pre-OS, 0x40 no banner, 0x80 NetWare loader,
                                    0x100 writable, 0x200 keep UNDI, 0x400 keep base code */
    uint32_t sourceDrive;        /* 0 A:, 1 B: */
    uint32_t capacityMB;         /* 0 the diskette's size, 2 to 16 extended */
    KSProgressWindow progressWindow;
    uint32_t progressMessage;
} CreateImageRecord;

typedef struct OpenImageRecord {
    uint32_t cbSize;
    const char* imageFile;
    const char* sourceFile; /* NULL, or a file first copied to imageFile; the copy replaces
                               imageFile only once it is complete */
} OpenImageRecord;

/* The image view. hwndOwner is the owner window (a QWidget* in a Qt host, or
 * NULL). helpMessage 0: help goes to the library's help window; otherwise
 * the owner gets a QEvent of that type (QEvent::User to QEvent::MaxUser),
 * with the help context number in its dynamic property "ksHelpContext". */
typedef struct ViewImageRecord {
    uint32_t cbSize;
    KSWindow hwndOwner;
    const char* fileName;
    uint32_t helpMessage;
} ViewImageRecord;

#define KS_MENU_ENTRIES 16
#define KS_MENU_TEXT 64

typedef struct MultiRecord {
    uint32_t cbSize;
    KSWindow hwndOwner;
    uint32_t menuType; /* 1 TCP/IP, 2 NetWare, 4 PXE */
    char* fileName;    /* buffer of 256 bytes */
    uint32_t waitSeconds;
    uint32_t entryCount;
    uint32_t defaultEntry;
    uint32_t reserved;
    char descriptions[KS_MENU_ENTRIES][KS_MENU_TEXT];
    char imageNames[KS_MENU_ENTRIES][KS_MENU_TEXT];
    char title[KS_MENU_TEXT];
    char path[KS_MENU_TEXT];
} MultiRecord;

enum {
    KS_OK = 0,
    KS_NOT_USABLE = 1,
    KS_ERR_RECORD_SIZE = -1,
    KS_ERR_DISK_SIZE = -2,      /* menus: illegal menu file length */
    KS_ERR_CREATE = -3,
    KS_ERR_CANCELLED = -4,
    KS_ERR_OPEN = -5,
    KS_ERR_BOOT_SECTOR = -6,    /* menus: illegal menu file format */
    KS_ERR_SOURCE = -7,
    KS_ERR_HOST_FILE = -8,
    KS_ERR_DELETE = -9,
    KS_ERR_RENAME = -10,
    KS_ERR_DRIVE = -11,
    KS_ERR_NO_CLUSTER = -12,
    KS_ERR_CAPACITY = -13,
    KS_ERR_EXTENDED = -15,
    KS_ERR_NO_ENTRY = -16,
    KS_ERR_NO_ROOM = -17,
    KS_ERR_MENU_TYPE = -18,
    KS_ERR_CHECKSUM = -19,
    KS_ERR_ALREADY_OPEN = -20,
    KS_ERR_NOT_OPEN = -21,
    KS_ERR_PATH_IS_FILE = -22
};

int32_t KSIMGVer(void);
int32_t KSCreateImage(CreateImageRecord* record);
int32_t KSOpenImage(OpenImageRecord* record);
/* targetDir: a folder inside the image ("A\\B"), NULL or "" for the current
 * one; fileList: host paths, each ended by a NUL, the list by an empty one. */
int32_t KSAddFiles(const char* targetDir, const char* fileList);
int32_t KSCloseImage(void);
int32_t KSCreateMulti(MultiRecord* record);
int32_t KSReadMulti(MultiRecord* record);
/* A non-zero value makes the image view's Properties command show the
 * restricted dialog (only the keep options can change). */
int32_t KSSetApplication(int32_t value);
/* An image file (10240 bytes or more) opens the image view, which runs until
 * it is closed; a smaller file is a menu boot file. A file that does not
 * exist returns 0. */
int32_t KSViewImage(ViewImageRecord* record);

#ifdef __cplusplus
}
#endif

#endif
