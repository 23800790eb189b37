; The boot sector of the test diskette volumes. Started from drive A: of a
; boot image that a network boot program loaded, it finds HELLO.TXT in the
; root directory through INT 13h, prints the file on COM1, then writes the
; volume's last sector and reads it back, prints what happened and ends the
; virtual PC through the debug-exit port.
;
; The test puts bytes 0-2 and 62-511 of this sector over a volume made by
; mkfs.fat, which keeps its own parameter block in between.
%include "sector_start.inc"

BUF     equ 0x8000
READ    equ 80                          ; sectors read at once, from sector 0
READSEG equ 0x1000                      ; where they go
        ; The volume's first sectors in one call: boot sector, FATs, root
        ; directory and the first clusters, across tracks and in more than
        ; one of the hook's moves.
        push    word READSEG
        pop     es
        xor     bx, bx
        xor     ax, ax
        mov     di, 0x0200 + READ
        call    disk
        jc      .ioerr
        ; The root directory follows the reserved sectors and the FATs.
        mov     al, [0x7c10]
        cbw
        mul     word [0x7c16]
        add     ax, [0x7c0e]
        mov     [root], ax
        mov     dx, [0x7c11]
        shr     dx, 4                   ; 16 entries a sector
        add     dx, ax
        mov     [data], dx              ; the first data sector
        shl     ax, 9
        mov     di, ax
.entry: mov     si, name
        mov     cx, 11
        push    di
        repe    cmpsb
        pop     di
        je      .found
        add     di, 32
        dec     word [0x7c11]           ; root entries left
        jnz     .entry
        jmp     .notfound
.found: mov     ax, [es:di + 26]        ; first cluster
        mov     cx, [es:di + 28]        ; size (small)
        sub     ax, 2
        movzx   dx, byte [0x7c0d]
        mul     dx
        add     ax, [data]
        cmp     ax, READ
        jae     .notfound
        shl     ax, 9
        mov     bx, ax
        mov     si, m_file
        call    print
.char:  mov     al, [es:bx]
        inc     bx
        call    putc
        loop    .char
        push    ds
        pop     es
        mov     si, m_nl
        call    print
        ; Write the last sector, then read it back.
        mov     di, BUF
        mov     cx, 256
        mov     ax, 0x4b4f              ; "OK"
        rep     stosw
        mov     ax, [0x7c13]
        dec     ax
        mov     [last], ax
        mov     bx, BUF
        mov     di, 0x0301
        call    disk
        jnc     .written
        mov     si, m_refused
        call    print
        shr     ax, 8
        call    printnum
        mov     si, m_nl + 2            ; nothing more
        jmp     finish
.written:
        mov     ax, [last]
        mov     bx, BUF + 512
        mov     di, 0x0201
        call    disk
        jc      .ioerr
        mov     si, BUF
        mov     di, BUF + 512
        mov     cx, 512
        repe    cmpsb
        mov     si, m_same
        je      .say
        mov     si, m_differs
.say:   jmp     finish
.notfound:
        mov     si, m_notfound
        jmp     finish
.ioerr: mov     si, m_ioerr
        jmp     finish

%include "diskio.inc"

name:       db "HELLO   TXT"
m_file:     db "FILE: ", 0
m_refused:  db "WRITE REFUSED ", 0
m_same:     db "WRITE READ BACK SAME", 0
m_differs:  db "READ BACK DIFFERS", 0
m_notfound: db "NO FILE", 0
m_ioerr:    db "IO ERROR", 0
drive:      db 0
root:       dw 0
data:       dw 0
last:       dw 0
        times 510 - ($ - $$) db 0
        dw 0xaa55
