; The boot sector of a test volume that checks that the diskette image stays
; out of the free memory the BIOS reports once drive A: is booted: it writes
; a marker to the volume's last sector, then reads every usable block of the
; memory map (INT 15h E820h) above 1 MB and looks for the marker there.
; Prints on COM1 and ends the virtual PC through the debug-exit port.
%include "sector_start.inc"

BUF     equ 0x8000                      ; the marker sector
ENTRY   equ 0x8200                      ; one memory map entry
CHUNK   equ 0x10000                     ; physical: 32 KiB read from high memory
        mov     di, BUF
        mov     cx, 512 / 16
.fill:  mov     si, marker
        movsd
        movsd
        movsd
        movsd
        loop    .fill
        mov     ax, [0x7c13]
        dec     ax
        mov     bx, BUF
        mov     di, 0x0301
        call    disk
        mov     si, m_nowrite
        jc      .say
        xor     ebx, ebx
.entry: mov     di, ENTRY
        mov     eax, 0xe820
        mov     edx, 0x534d4150
        mov     ecx, 20
        int     0x15
        jc      .hidden
        cmp     dword [ENTRY + 16], 1
        jne     .more
        cmp     dword [ENTRY + 4], 0
        jne     .more
        mov     ebp, [ENTRY]            ; scanned from here
        mov     edi, ebp
        add     edi, [ENTRY + 8]        ; to here (the test PC has far less than 4 GB)
        cmp     ebp, 0x100000           ; only blocks from 1 MB up (the one below is ours)
        jb      .more
.scan:  cmp     ebp, edi
        jae     .more
        mov     eax, ebp
        mov     [gdt + 0x12], ax
        shr     eax, 16
        mov     [gdt + 0x14], al
        mov     [gdt + 0x17], ah
        push    ebx
        push    edi
        mov     si, gdt
        mov     cx, 0x4000
        mov     ah, 0x87
        int     0x15
        push    word CHUNK >> 4
        pop     es
        xor     dx, dx
.cmp:   mov     di, dx                  ; each sector's first 16 bytes
        mov     si, marker
        mov     cx, 16
        repe    cmpsb
        je      .found
        add     dx, 512
        cmp     dx, 0x8000
        jb      .cmp
        push    ds
        pop     es
        pop     edi
        pop     ebx
        add     ebp, 0x8000
        jmp     .scan
.more:  test    ebx, ebx
        jnz     .entry
.hidden:
        mov     si, m_hidden
        jmp     .say
.found: mov     si, m_found
.say:   jmp     finish

%include "diskio.inc"

marker:     db "OVALGATE MARKER!"
m_nowrite:  db "NO WRITE", 0
m_hidden:   db "MEMORY MAP HIDES THE IMAGE", 0
m_found:    db "IMAGE IN FREE RAM", 0
drive:      db 0
        align 4
gdt:    times 16 db 0
        dw 0xffff, 0
        db 0, 0x93, 0, 0
        dw 0xffff, 0
        db 1, 0x93, 0, 0                ; destination: CHUNK
        times 16 db 0
        times 510 - ($ - $$) db 0
        dw 0xaa55
